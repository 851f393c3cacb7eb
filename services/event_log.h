#pragma once
// Reports to the system event log for runs without a user (the server
// mode), and tells the next user about them with a small non-modal dialog.
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace j8 {

// Writes `text` to the system event log with source "J8", category 0 and
// event id 1, as an error (`event_type` 0), a warning (1) or information
// (any other value); then sets [General] NewEventViewerMsgs and calls
// ShowNewEventViewerMessages. A failed write throws (j8::Exception) before
// anything else happens.
void ReportToEventLog(uint8_t event_type, const std::string& text);

// When [General] NewEventViewerMsgs is set: creates the dialog if needed and,
// when it is not visible yet and could be shown, shows it and clears the
// setting. Without a display the setting stays for the next run with one.
void ShowNewEventViewerMessages();

// The "New Messages" dialog: "New messages have been added to the system
// event log. Click "Launch Event Viewer" to view.", buttons "OK" (hides it)
// and "Launch Event Viewer" (LaunchEventViewer). The window work builds it.
class INewEventViewerMsgsDlg {
 public:
  virtual ~INewEventViewerMsgsDlg() = default;
  virtual bool IsVisible() = 0;
  // Shows the dialog non-modally; false when it cannot be shown.
  virtual bool Show() = 0;
};
inline constexpr const char* kNewEventViewerMsgsText =
    "New messages have been added to the system event log. Click \"Launch Event Viewer\" to view.";

// Installs what creates the dialog (on first need); an empty factory means
// no dialog can be shown. The one instance lives until the next
// SetNewEventViewerMsgsDlgFactory or FreeNewEventViewerMsgsDlg.
void SetNewEventViewerMsgsDlgFactory(std::function<std::unique_ptr<INewEventViewerMsgsDlg>()> factory);
// Frees the dialog at shutdown.
void FreeNewEventViewerMsgsDlg();

// Opens a viewer of the system log for the program's records, the first of
// the known log viewers that starts; false when none does.
bool LaunchEventViewer();

}  // namespace j8
