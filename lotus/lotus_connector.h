#pragma once
// Hooks the Lotus Notes connector into the program: the Notes backend (the
// fixture backend when [General] "NotesFixtureFolder" names a folder, else
// none), the four scanners' creators, the attachment files of Lotus mail and
// the mail commands of Lotus messages. Call once at start-up on the
// user-interface thread, before the scanner thread starts.
namespace j8 {

void InstallLotusConnector();

}  // namespace j8
