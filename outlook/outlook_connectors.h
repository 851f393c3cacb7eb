#pragma once
// Hooks the Outlook connector into the program: the scanner thread's
// start-up creates its scanners, the attachment files of Outlook messages
// come from their data files, and the data-file list is loaded for the
// scanner thread. Call once at start-up, before the scanner thread starts
// (after InstallMailConnectors).
namespace j8 {

void InstallOutlookConnectors();

}  // namespace j8
