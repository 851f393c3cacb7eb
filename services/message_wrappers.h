#pragma once
// Every message box and modal form of the program is shown through these
// wrappers, so that a run without a user (the server mode) logs the text to
// the system event log and goes on with the caller's default answer instead
// of waiting for a click that never comes.
//
// Rules common to the four wrappers: with `show_always` the dialog is always
// shown; otherwise, when the run has no user, nothing is shown, the text is
// logged (ShowModalOrDefault logs nothing) and `default_result` is returned;
// else the dialog's answer is returned.
//
// Who shows the dialogs: the message UI in force (SetMessageUi). The window
// layer installs one built on Qt when there is a display; the default one
// writes the text through BaseLog and answers the default at once, so that
// nothing ever blocks without a display, in tests or in server mode.
//
// Thread: the wrappers belong to the main thread (the UI is not checked).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/window/window.h"

namespace j8 {

// A window handle as the window layer hands them out (0 = none).
using TWindowHandle = plat::Hwnd;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button set of a message dialog: a bit per button.
using TMsgDlgButtons = uint32_t;
inline constexpr TMsgDlgButtons mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3,
                                mbAbort = 1u << 4, mbRetry = 1u << 5, mbIgnore = 1u << 6, mbAll = 1u << 7,
                                mbNoToAll = 1u << 8, mbYesToAll = 1u << 9, mbHelp = 1u << 10;

// Modal results of dialogs and forms.
inline constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                     mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// Message-box flags and answers.
inline constexpr uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                          MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20,
                          MB_ICONEXCLAMATION = 0x30, MB_ICONASTERISK = 0x40,
                          MB_ICONWARNING = MB_ICONEXCLAMATION, MB_ICONERROR = MB_ICONHAND,
                          MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// The handle of the form ShowModalOrDefault is showing, 0 otherwise.
TWindowHandle ShowingModalForm();

// A form that can be shown modally. The window work derives its forms from it.
class TModalForm {
 public:
  virtual ~TModalForm() = default;
  // The form's window handle, creating the window when it has none yet.
  virtual TWindowHandle Handle() = 0;
  // Shows the form modally; returns its modal result.
  virtual int ShowModal() = 0;
};

// Shows the dialogs. Each call returns the user's answer; `default_result`
// is the answer to give when no user can be asked.
class IMessageUi {
 public:
  virtual ~IMessageUi() = default;
  virtual int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int help_ctx,
                         int default_result) = 0;
  virtual int MessageBox(TWindowHandle owner, const std::string& text, const std::string& caption,
                         uint32_t flags, int default_result) = 0;
  virtual int ShowModal(TModalForm& form, int default_result) = 0;
  // A message dialog with an unchecked check box below its text (16 px from
  // the left, as wide as the client area less 32 px, the dialog taller by the
  // box's height plus 8 px). Sets `ticked` to the box's state.
  virtual int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                                     const std::string& check_caption, bool& ticked, int default_result) = 0;

  // Questions about the program's own windows, answered by the widget layer.
  // The defaults fit a run without windows.
  // A modal form or dialog is open (brought to the top when it is).
  virtual bool IsModalWindowOpen() { return ShowingModalForm() != 0; }
  // The foreground window is one of the program's forms.
  virtual bool IsOwnFormForeground() { return false; }
  // The innermost modal form, else the main form when visible, else 0.
  virtual TWindowHandle GetModalParentHandle() { return 0; }
  // The window that has the keyboard focus, 0 when none of ours has.
  virtual TWindowHandle FocusedWindow() { return 0; }
  // The left mouse button is down now.
  virtual bool IsLeftButtonDown() { return false; }
};

// The message UI in force (the logging default unless one was set).
IMessageUi& GetMessageUi();
// Installs `ui` (not owned); nullptr restores the default. Returns the one
// that was in force.
IMessageUi* SetMessageUi(IMessageUi* ui);

// How the wrappers learn that the run has no user. The HTTP server mode
// installs its answers: `server_running` (the server object exists) for
// MessageDlgOrLog, `server_mode` (the embedded start mode or [General]
// ServerMode) for the others. An empty `server_running` answers false; an
// empty `server_mode` looks at StartMode and [General] ServerMode itself.
void SetServerProbes(std::function<bool()> server_running, std::function<bool()> server_mode);

// `event_type` of the wrappers: 0 error, 1 warning, any other information.
int MessageDlgOrLog(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int help_ctx,
                    int default_result, bool show_always = false, uint8_t event_type = 2);
int MessageBoxOrLog(TWindowHandle wnd, const std::string& text, const std::string& caption, uint32_t flags,
                    int default_result, bool show_always = false, uint8_t event_type = 2);
// Sets ShowingModalForm to the form's handle before the test and clears it
// after the form closes or when it is not shown.
int ShowModalOrDefault(TModalForm& form, int default_result, bool show_always = false);
// With `show_it` false (the user ticked "do not show again" before) returns
// the default without showing; else shows the dialog and sets `show_it` to
// "the box was not ticked".
int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                           int default_result, const std::string& check_caption, bool& show_it,
                           bool show_always = false, uint8_t event_type = 2);

// The message UI's answers (see IMessageUi). Main thread.
inline bool IsModalWindowOpen() {
  return GetMessageUi().IsModalWindowOpen();
}
inline bool IsOwnFormForeground() {
  return GetMessageUi().IsOwnFormForeground();
}
inline TWindowHandle GetModalParentHandle() {
  return GetMessageUi().GetModalParentHandle();
}
inline bool IsLeftButtonDown() {
  return GetMessageUi().IsLeftButtonDown();
}
// The class name of `wnd`, or of the focused window when `wnd` is 0; empty
// when there is no such window.
std::string GetWindowClassName(TWindowHandle wnd);

}  // namespace j8
