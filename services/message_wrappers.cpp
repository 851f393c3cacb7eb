/*
 * Decides for each dialog whether a user can answer it. A wrapper first asks its probe; without a
 * user it sends the text to the event log and returns the caller's default, otherwise it passes
 * the call to the installed message UI. Probes sit behind a mutex, while the handle of the modal
 * form is an atomic that can be read without it.
 */
#include "services/message_wrappers.h"

#include <mutex>

#include "base/log_sink.h"
#include "platform/sys/seam.h"
#include "services/event_log.h"
#include "services/helpers_settings.h"
#include "services/identity.h"

namespace j8 {
namespace {

// No display: write the text where the logs go and answer the default.
class LoggingMessageUi final : public IMessageUi {
 public:
  int MessageDlg(const std::string& msg, TMsgDlgType, TMsgDlgButtons, int, int default_result) override {
    BaseLog(msg);
    return default_result;
  }
  int MessageBox(TWindowHandle, const std::string& text, const std::string&, uint32_t,
                 int default_result) override {
    BaseLog(text);
    return default_result;
  }
  int ShowModal(TModalForm&, int default_result) override { return default_result; }
  int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType, TMsgDlgButtons, const std::string&,
                             bool& ticked, int default_result) override {
    BaseLog(msg);
    // Unticked means that the caller's `show_it` stays true, so a run without a display never
    // silences a question for later runs.
    ticked = false;
    return default_result;
  }
};

LoggingMessageUi g_logging_ui;
// constinit guarantees initialization before any dynamic initializer runs, so a dialog raised
// during startup already finds the logging UI.
constinit plat::Seam<IMessageUi> g_ui(g_logging_ui);
std::atomic<TWindowHandle> g_showing_modal{0};

std::mutex g_probe_mutex;
std::function<bool()> g_server_running;
std::function<bool()> g_server_mode;

// Until the server mode installs its own answer: the embedded start mode or
// [General] ServerMode.
bool DefaultServerMode() {
  return StartMode == kStartModeEmbedded || SettingsReadBool("General", "ServerMode", false);
}

// A copy of an installed probe, taken under the lock and called outside it.
std::function<bool()> Probe(const std::function<bool()>& probe) {
  // The mutex is not recursive: a probe called under it that reached SetServerProbes would
  // deadlock.
  std::lock_guard<std::mutex> lock(g_probe_mutex);
  return probe;
}

// An empty probe counts as "no", unlike in AskServerMode, which falls back to DefaultServerMode.
bool Ask(const std::function<bool()>& probe) {
  auto p = Probe(probe);
  return p && p();
}

// Logs the text of a dialog nobody sees; a failing event log must not turn
// the missing user into an error.
void LogUnseen(uint8_t event_type, const std::string& text) {
  try {
    ReportToEventLog(event_type, text);
  } catch (const std::exception& e) {
    BaseLog(std::string("(NON CRASH): event log write failed: ") + e.what() + ": " + text);
  }
}

bool AskServerMode() {
  auto probe = Probe(g_server_mode);
  return probe ? probe() : DefaultServerMode();
}

}  // namespace

IMessageUi& GetMessageUi() {
  return g_ui.Get();
}

IMessageUi* SetMessageUi(IMessageUi* ui) {
  return g_ui.Install(ui);
}

void SetServerProbes(std::function<bool()> server_running, std::function<bool()> server_mode) {
  std::lock_guard<std::mutex> lock(g_probe_mutex);
  g_server_running = std::move(server_running);
  g_server_mode = std::move(server_mode);
}

int MessageDlgOrLog(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int help_ctx,
                    int default_result, bool show_always, uint8_t event_type) {
  // Asks for the server object, not the mode: in server mode without that object the dialog still
  // goes to the UI.
  if (!show_always && Ask(g_server_running)) {
    LogUnseen(event_type, msg);
    return default_result;
  }
  return GetMessageUi().MessageDlg(msg, type, buttons, help_ctx, default_result);
}

int MessageBoxOrLog(TWindowHandle wnd, const std::string& text, const std::string& caption, uint32_t flags,
                    int default_result, bool show_always, uint8_t event_type) {
  if (!show_always && AskServerMode()) {
    LogUnseen(event_type, text);
    return default_result;
  }
  return GetMessageUi().MessageBox(wnd, text, caption, flags, default_result);
}

int ShowModalOrDefault(TModalForm& form, int default_result, bool show_always) {
  // Handle() may create the window, and does so even when the form is then not shown.
  g_showing_modal = form.Handle();
  if (!show_always && AskServerMode()) {
    g_showing_modal = 0;
    return default_result;
  }
  // A destructor resets the handle on return and on an exception alike; a stale one would make the
  // default IsModalWindowOpen report an open form.
  struct Clear {
    ~Clear() { g_showing_modal = 0; }
  } clear;  // also when the form throws
  return GetMessageUi().ShowModal(form, default_result);
}

int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                           int default_result, const std::string& check_caption, bool& show_it,
                           bool show_always, uint8_t event_type) {
  if (!show_always && AskServerMode()) {
    LogUnseen(event_type, msg);
    return default_result;
  }
  // Tested after the server mode, so a run without a user logs the text even when the user had
  // silenced the dialog.
  if (!show_it) return default_result;
  bool ticked = false;
  int result =
      GetMessageUi().MessageDlgWithCheckBox(msg, type, buttons, check_caption, ticked, default_result);
  // Reached only when the dialog went to the UI; the early returns leave the caller's `show_it`
  // untouched.
  show_it = !ticked;
  return result;
}

TWindowHandle ShowingModalForm() {
  return g_showing_modal.load();
}

std::string GetWindowClassName(TWindowHandle wnd) {
  // The focused window stands in for 0 and may itself be 0, which gives the empty string.
  if (wnd == 0) wnd = GetMessageUi().FocusedWindow();
  return wnd == 0 ? std::string() : plat::GetWindowClassName(wnd);
}

}  // namespace j8
