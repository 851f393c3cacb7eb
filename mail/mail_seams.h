#pragma once
// Hooks the mail core into the program: the attachment queue's failed-item
// step in the scanner loop and the e-mail preview page of the combined
// database. Call once at start-up, before the scanner thread starts.
namespace j8 {

void InstallMailSeams();

}  // namespace j8
