#pragma once
// What the program may change in the mail files of the Mozilla family
// (Thunderbird and its kin) on this machine, and the client actions of
// indexed messages built on it: mark read or unread, delete (the client's
// "expunged" flag, which its next compaction removes for good), copy or move
// to another folder of the same client, and open the message as a message
// file with the desktop's program for it.
//
// A mail file is changed only when it is safe:
//  - the folder is the client's own (local folders and downloaded mail):
//    the files of a server's folders (IMAP) are only offline copies that the
//    client refreshes from the server, so changing them changes no mail;
//  - the profile is not in use (no running client holds its lock), since the
//    client rewrites its files and would undo or clash with our change;
//  - the file is locked against other cooperating writers while it changes;
//  - the message at the indexed place is still the indexed message (its
//    identity is checked before anything is written);
//  - a flag change rewrites the four hex digits of "X-Mozilla-Status" in
//    place, so no byte of the file moves and the size stays; a copy appends
//    whole messages to the end of the target file and only a complete append
//    lets a move mark the source deleted.
// The client sees the change itself: its summary files no longer match the
// mail file's size and time, so it reads the folder again.
//
// Thread: the user-interface thread (the index is read under the access
// lock).
#include <cstdint>
#include <string>
#include <vector>

namespace j8 {

enum class TMailEditResult {
  Done,
  ClientRunning,   // the profile is in use by a running client
  Busy,            // another program holds the mail file's lock
  NotFound,        // the message is no longer where the index has it
  NoStatusHeader,  // the message has no status header to change in place
  ServerFolder,    // an offline copy of a server's folder (IMAP): the server keeps the mail
  AlreadyThere,    // a copy: the target folder holds the same message already (skipped)
  Failed,          // reading or writing the file failed (errno text in `error`)
};

// The flags of "X-Mozilla-Status".
constexpr uint16_t kMozillaRead = 0x0001, kMozillaExpunged = 0x0008;

// True when a running client holds the profile folder's lock ("lock" link
// to a live process, or a held lock on ".parentlock").
bool IsMozillaProfileInUse(const std::string& profile_dir);

// Sets and clears status flags of the message that starts at `position` of
// `mbox_file` (at its "From " line). Every "X-Mozilla-Status" header of the
// message's header block is changed. With `expected` (the message as read
// before), nothing is written unless the header block there is still that
// message's (NotFound).
TMailEditResult EditMozillaStatus(const std::string& mbox_file, uint64_t position, uint16_t set, uint16_t clear,
                                  std::string& error, const std::string* expected = nullptr);

// The status flags of that message; false when it has no status header.
bool ReadMozillaStatusFlags(const std::string& mbox_file, uint64_t position, uint16_t& flags);

// ---- actions on indexed messages (combined-database items of "Mozilla") ----

// The message's mail file and its profile folder, when the item still
// names an existing message of a listed folder (identity checked); `raw`
// gets the message with its "From " line.
struct TMozillaMessageRef {
  std::string MailFile, ProfileDir, FolderName, Profile;
  uint64_t Position = 0;
  std::string Raw;
};
TMailEditResult LocateMozillaMessage(int32_t item_num, TMozillaMessageRef& ref);

TMailEditResult MarkMozillaMessageRead(int32_t item_num, bool read, std::string& error);
TMailEditResult DeleteMozillaMessage(int32_t item_num, std::string& error);
// Appends the message to the folder's mail file (a folder of the same
// profile, by its folder name); with `move` the source is marked deleted
// afterwards. A copy (not a move) into a folder that holds the same message
// (the same header lines, status lines aside) is skipped (AlreadyThere).
TMailEditResult CopyMozillaMessage(int32_t item_num, const std::string& target_folder, bool move,
                                   std::string& error);
// Whether a mail file of the profile is a server folder's offline copy (an
// "imap" account's folder by the profile's prefs.js, or a file below
// "ImapMail").
bool IsServerMailFile(const std::string& profile_dir, const std::string& mail_file);
// The folder names of the item's profile that may be changed (targets of a
// copy or move; server folders left out), sorted.
std::vector<std::string> MozillaFolderNames(const std::string& profile);
// Writes the message to a private temporary ".eml" file; "" when it is not
// found.
std::string WriteMozillaMessageFile(int32_t item_num);

// The user's text for a result that is not Done.
std::string MailEditResultText(TMailEditResult result, const std::string& error);

}  // namespace j8
