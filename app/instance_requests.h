#pragma once
// Requests to the running copy from other processes of the user: a second
// start's search, tab or saved search and its activation, the deskbar's
// switches, and the refusals for the mail-client add-in, whose embedded
// window has no host on this system.
//
// Requests arrive as messages at the main window. WM_COPYDATA 128 carries a
// search: "<tab id>\t<query>", or "<tab id>\t<name>\t<query>" when the tab
// id is below -1 (a saved search by name). WM_COPYDATA 9 carries the
// desktop's activation token of a second start (XDG_ACTIVATION_TOKEN or
// DESKTOP_STARTUP_ID), NUL-terminated, used by the next bring-to-front.
// Anything malformed is refused with a log line and never acted on.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"
#include "ui/model/main_form_model.h"

namespace j8 {

inline constexpr uintptr_t kCopyDataSearch = 128;
inline constexpr uintptr_t kCopyDataActivationToken = 9;
// The longest search request accepted.
inline constexpr size_t kMaxSearchRequest = 64u << 10;

using TSearchRequest = TSearchRequestData;

// The data of a WM_COPYDATA 128 (the window model's parser), checked first:
// nothing (with `why`) for a tab id that is not a number, a NUL inside, more
// than kMaxSearchRequest bytes or a named search without a name. A single
// terminating NUL is allowed.
std::optional<TSearchRequest> CheckSearchRequest(std::string_view data, std::string* why = nullptr);
std::string FormatSearchRequest(const TSearchRequest& request);

// The deskbar's switches (argument 1, case-sensitive).
bool IsDeskbandArgument(const std::string& arg);
bool IsDeskbandHelpArgument(const std::string& arg);
bool IsDeskbandSearchArgument(const std::string& arg);
// The search a "-deskbandsearch" command line carries (lower-cased whole):
// nothing when the line has no "-deskbandsearch".
std::optional<TSearchRequest> ParseDeskbandSearch(const std::string& command_line);
// The command line as one text: the arguments joined by blanks, each with a
// blank in it quoted.
std::string JoinCommandLine(const std::vector<std::string>& args);

// The request a second start hands over (besides a saved-search file and
// "-setserver", which go their own ways): a deskbar search, or the search
// words of the command line in the current tab; nothing for no arguments.
std::optional<TSearchRequest> SecondStartSearch(const std::vector<std::string>& args);
// The desktop's activation token in this process's environment ("" none).
std::string ActivationTokenFromEnvironment();

// Hands this start's activation token (when any) to the window `to`.
bool HandOverActivationToken(plat::Hwnd to);
// The second start's hand-over to the running copy's main window `to`: the
// activation token, the search (when any), then WM_J8_ACTIVATE. False when
// the window took none of it.
bool HandOverToRunningInstance(plat::Hwnd to, const std::vector<std::string>& args);

// The registered message that asks the running copy to close for good.
uint32_t WM_CLOSE_KESP();

// Asks the running copy (its window in HKCU "J8AppWindowHandle") to close
// for good and waits, every 250 ms, up to `wait_ms` while a copy runs. When
// one still runs the user may end this start (exit code 8) or have the old
// copy ended: only that copy's own process, and only when it runs a program
// file of ours as this user.
void CloseRunningInstance(uint32_t wait_ms = 15000);

// What the running window does for the requests.
class IRequestTarget {
 public:
  virtual ~IRequestTarget() = default;
  // A search in a tab (-1: the current tab) with the query.
  virtual void ActivateNewSearch(int tab_id, const std::string& query) = 0;
  // The saved search of that name with the query.
  virtual void ActivateNewNamedSearch(const std::string& name, const std::string& query) = 0;
  // Raises and activates the window, with the desktop's token when given.
  virtual void BringToFront(const std::string& activation_token) = 0;
  // The deskbar's help.
  virtual void ShowDeskbandHelp() = 0;
  // Closes the window for good (an installer or uninstaller asks for it).
  virtual void CloseForGood() = 0;
};

class TInstanceRequests {
 public:
  explicit TInstanceRequests(IRequestTarget& target);
  // Handles the message when it is one of these requests; `result` is the
  // answer for a sender.
  bool HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam, intptr_t& result);
  // The first idle pass: the deskbar switches of this start's command line.
  void RunStartArguments(const std::vector<std::string>& args);
  // Takes the token handed over (once).
  std::string TakeActivationToken();

 private:
  bool HandleCopyData(const plat::CopyDataStruct& data);

  IRequestTarget& target_;
  std::string token_;
};

// The add-in's registered messages ("WM_SHOW_KESP", "WM_HIDE_KESP",
// "WM_PAINT_KESP", "WM_DELETEEMAIL"): the embedded window they drive has no
// host here, so each is refused with a log line. True for those messages.
bool RefuseAddinMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

}  // namespace j8
