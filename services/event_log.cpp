/*
 * Writes records to the system event log and keeps a notice of them in the settings until a dialog
 * has shown it. A report sets the flag, then tries to show the dialog at once; only a successful
 * Show clears the flag. The dialog and its factory are unlocked globals, so calls belong on one
 * thread.
 */
#include "services/event_log.h"

#include <mutex>

#include "platform/eventlog/event_log.h"
#include "services/helpers.h"
#include "services/helpers_settings.h"

namespace j8 {

namespace {
std::function<std::unique_ptr<INewEventViewerMsgsDlg>()> g_factory;
std::unique_ptr<INewEventViewerMsgsDlg> g_dialog;
}  // namespace

void ReportToEventLog(uint8_t event_type, const std::string& text) {
  plat::EventRecord record;
  record.source = "J8";
  record.type = event_type == 0   ? plat::EventType::Error
                : event_type == 1 ? plat::EventType::Warning
                                  : plat::EventType::Information;
  record.category = 0;
  record.event_id = 1;
  record.text = text;
  plat::ReportEvent(record);
  SettingsWriteBool("General", "NewEventViewerMsgs", true);
  ShowNewEventViewerMessages();
}

void ShowNewEventViewerMessages() {
  if (!SettingsReadBool("General", "NewEventViewerMsgs", false)) return;
  if (!g_dialog && g_factory) g_dialog = g_factory();
  // A report made while the dialog is visible leaves the flag true, so the next call after it is
  // hidden shows it again.
  if (!g_dialog || g_dialog->IsVisible()) return;
  if (g_dialog->Show()) SettingsWriteBool("General", "NewEventViewerMsgs", false);
}

void SetNewEventViewerMsgsDlgFactory(std::function<std::unique_ptr<INewEventViewerMsgsDlg>()> factory) {
  // A dialog kept from the old factory would stop the new factory from being used.
  g_dialog.reset();
  g_factory = std::move(factory);
}

void FreeNewEventViewerMsgsDlg() {
  g_dialog.reset();
}

bool LaunchEventViewer() {
  // Each of these shows the system journal, where syslog records land.
  for (const char* viewer : {"gnome-logs", "ksystemlog"})
    if (StartProgramDetached(viewer, {})) return true;
  return false;
}

}  // namespace j8
