#pragma once
// Hooks the mail-file connectors into the program: the scanner thread's
// start-up creates the Mozilla-family, Eudora and Outlook Express scanners,
// the settings read the Eudora folder and the Outlook Express store folder,
// and the attachment files of Mozilla-family and Outlook Express messages
// come from their mail files. Call once at start-up, before the scanner
// thread starts (after InstallMailSeams).
namespace j8 {

void InstallMailConnectors();

}  // namespace j8
