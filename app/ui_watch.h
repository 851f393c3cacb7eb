#pragma once
// Two watchers of the running window: the timing watchdog over each pass of
// the user-interface thread's event loop (when [General] "TimingCheckers" is
// 1, read once; a pass longer than 200 ms stops a debugger there), and the
// "New Messages" dialog that tells the user about messages the program
// wrote to the system event log while nobody saw them.
//
// Thread: the user-interface thread.
namespace j8 {

// After the main window exists: installs both, and shows the dialog when
// the event log got messages since it was last shown.
void InstallUiWatch();
// Before the application object goes: removes both.
void RemoveUiWatch();

}  // namespace j8
