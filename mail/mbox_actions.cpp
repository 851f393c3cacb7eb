/*
 * Turns an action on an indexed message into a small, checked change of a mail file.
 * LocateMozillaMessage first resolves the item to a file, an offset and the raw text, and proves
 * by the uid that the message is still there. Server folders and a running client are refused
 * next, and only then does EditMozillaStatus overwrite flag digits in place or AppendMessage add a
 * copy at the end. Both writers take the file lock without waiting, and the edit compares the
 * headers again under it, because the file may have changed since it was located.
 */
#include "mail/mbox_actions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "mail/mbox_files.h"
#include "mail/mime_message.h"
#include "mail/mozilla_profiles.h"

namespace j8 {
namespace {

// The header block of a message is looked for in its first bytes only.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

// Closes the descriptor on every return path, which also drops the flock taken through it. Keep
// one owner for each descriptor: a copy of this struct would close the same number twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The length is tested first, so a place too near the end of the text gives false and nothing past
// it is read.
bool StartsWithNoCase(const std::string& s, size_t at, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= at + n && ::strncasecmp(s.data() + at, prefix, n) == 0;
}

// Gives -1 for a character that is no hex digit. StatusDigits uses that to reject a value, so the
// code that later joins the digits of its places need not test again.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The places of the four digits of every status header in the header block.
std::vector<size_t> StatusDigits(const std::string& block) {
  // The places count from the start of the block. Added to the message's position they are file
  // offsets: a message at 1000 with digits at 60 is edited at 1060 to 1063.
  std::vector<size_t> out;
  // The first line is the "From " separator; headers follow until a blank line.
  size_t line = block.find('\n');
  while (line != std::string::npos && line + 1 < block.size()) {
    const size_t at = line + 1;
    // A blank line ends the headers, as LF or CRLF. Going on would take a status line quoted in
    // the body for a real one.
    if (block[at] == '\n' || (block[at] == '\r' && at + 1 < block.size() && block[at + 1] == '\n')) break;
    if (StartsWithNoCase(block, at, "X-Mozilla-Status:")) {
      // 17 is the length of the name with its colon. The colon is part of the match, so
      // "X-Mozilla-Status2:" is not taken.
      size_t v = at + 17;
      while (v < block.size() && (block[v] == ' ' || block[v] == '\t')) ++v;
      bool ok = v + 4 <= block.size();
      for (size_t i = 0; ok && i < 4; ++i) ok = Hex(block[v + i]) >= 0;
      const char after = v + 4 < block.size() ? block[v + 4] : '\n';
      // Exactly four digits must stand there, followed by a blank or the line's end. A longer
      // value such as "00010" is passed over, since writing four digits into it would leave a
      // wrong number.
      if (ok && (after == '\r' || after == '\n' || after == ' ' || after == '\t')) out.push_back(v);
    }
    line = block.find('\n', at);
  }
  return out;
}

// Reads at most kMaxHeaderBytes, fewer near the end of the file. A position past the end reads
// nothing and fails the "From " test, like a position that no longer starts a message.
bool ReadBlock(int fd, uint64_t position, std::string& block) {
  block.assign(kMaxHeaderBytes, '\0');
  const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(position));
  if (n < 0) return false;
  block.resize(static_cast<size_t>(n));
  return block.rfind("From ", 0) == 0;
}

// Whether two texts from a "From " line on have the same header block, the
// status digits not compared.
bool SameHeaders(const std::string& a, const std::string& b) {
  auto headers = [](const std::string& s) {
    // The earlier of the two kinds of blank line ends the headers. In a CRLF file a "\n\n" further
    // down in the body must not win.
    size_t end = s.find("\n\n");
    const size_t crlf = s.find("\r\n\r\n");
    if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) end = crlf;
    std::string h = s.substr(0, end == std::string::npos ? s.size() : end);
    // Four characters replace four, so the places found stay right for the next status header.
    // With the digits levelled, a message marked read meanwhile still compares equal.
    for (size_t at : StatusDigits(h + "\n\n")) h.replace(at, 4, "0000");
    return h;
  };
  if (a.size() < 5 || b.size() < 5) return false;
  const std::string ha = headers(a), hb = headers(b);
  // Headers that fill the whole window without a blank line were cut off, so equality proves
  // nothing and the answer is no.
  return ha == hb && ha.size() < kMaxHeaderBytes;
}

// Call it right after the failing call, before another one can change errno.
std::string Errno() { return std::strerror(errno); }

std::string Field(TDatabase& db, int field, int32_t item) { return db.GetFieldString(field, item); }

// The first profile with that name counts; an unknown name gives "".
std::string ProfileDirectory(const std::string& profile) {
  for (const TMBoxProfile& p : GetMozillaProfiles())
    if (p.Name == profile) return p.Directory;
  return {};
}

// The uid the scanner gave a message: its status line and read state may
// have changed since (by a mark of ours or the client's), so the uid is
// tried with the read flag as it is and flipped, for the duplicate counts.
bool SameMessage(TEmailMessage& m, uint32_t uid) {
  std::vector<std::string>& lines = m.Mime->HeaderLines;
  std::vector<size_t> status;
  uint16_t flags = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (StartsWithNoCase(lines[i], 0, "X-Mozilla-Status:")) {
      std::string v = lines[i].substr(17);
      while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.erase(0, 1);
      // Anything after the four digits rules the line out. That is what lets the loop below find
      // the digits at line.size() - 4.
      if (v.size() != 4) continue;
      status.push_back(i);
      flags = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 16));
    }
  const std::vector<std::string> original = lines;
  // With "0009" in the file the uid is tried for 0009 and then for 0008. The flags come from the
  // last usable status line, and all usable ones are rewritten with them.
  for (uint16_t f : {flags, static_cast<uint16_t>(flags ^ kMozillaRead)}) {
    for (size_t i : status) {
      const std::string& line = original[i];
      const size_t v = line.size() - 4;
      char text[5];
      std::snprintf(text, sizeof text, "%04x", f);
      // Letters keep the case the file had.
      std::string digits = text;
      if (line.find_first_of("ABCDEF", v) != std::string::npos)
        for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      lines[i] = line.substr(0, v) + digits;
    }
    const char* state = status.empty() ? "" : (f & kMozillaRead) ? "Read" : "Unread";
    m.ReadState = state;
    // The duplicate count behind the indexed uid is not known here, so 0 to 7 are tried. With two
    // flag values that makes at most 16 uids.
    for (int dup = 0; dup < 8; ++dup) {
      m.DuplicateCount = dup;
      if (MakeMBoxUid(m) == uid) return true;
    }
  }
  // The headers are put back only when no uid fits. After a match they keep the matching form, so
  // the caller takes the raw text from the file and not from `m`.
  lines = original;
  return false;
}

// The header lines of a message from its "From " line on, without the
// separator and the status lines: what a copy of it has in common.
std::string CopyKey(const std::string& raw) {
  // The carriage return is dropped from each line, so the same message in an LF file and in a CRLF
  // file gives the same key. The name is compared without its colon, which leaves out
  // "X-Mozilla-Status2" too. The body is not part of the key.
  std::string key;
  size_t at = raw.find('\n');
  while (at != std::string::npos && at + 1 < raw.size()) {
    const size_t start = at + 1;
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (!StartsWithNoCase(line, 0, "X-Mozilla-Status")) key += line + "\n";
    at = end;
  }
  return key;
}

// Whether the mail file holds a message with that key.
bool HoldsMessage(const std::string& file, const std::string& key) {
  // Reads the mail file message by message until the key fits, so a large folder without the
  // message is read to its end. A file that cannot be read counts as not holding it; the append
  // that follows opens the file itself and reports its own error.
  try {
    TMBoxFile box(file);
    while (box.GetPosition() < box.GetSize()) {
      if (!box.ReadMessage(0)) return false;  // moves on to the next message
      if (CopyKey(box.MessageText) == key) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Appends `raw` as one more message of the mail file, under its lock.
TMailEditResult AppendMessage(const std::string& file, std::string raw, std::string& error) {
  // A message without a separator gets a fixed one, since a reader finds the start of a message by
  // its "From " line. After this `raw` is never empty, so back() is allowed.
  if (raw.rfind("From ", 0) != 0) raw = "From - Thu Jan  1 00:00:00 1970\n" + raw;
  if (raw.back() != '\n') raw += '\n';
  Fd f;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the write
  // does not land in another file.
  f.fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (f.fd < 0) {
    error = file + ": " + Errno();
    return TMailEditResult::Failed;
  }
  if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return TMailEditResult::Busy;
  // The size is taken after the lock, because it is both where the copy starts and the length to
  // go back to when a write fails.
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = file + ": " + Errno();
    return TMailEditResult::Failed;
  }
  // The new "From " line must begin a line of its own.
  if (st.st_size > 0) {
    char last = 0;
    if (::pread(f.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') raw.insert(0, "\n");
  }
  size_t done = 0;
  while (done < raw.size()) {
    // One call may write less than asked, so the loop goes on from the bytes done. With 1000 bytes
    // in the file and 300 of the message written, the next write starts at 1300.
    const ssize_t n = ::pwrite(f.fd, raw.data() + done, raw.size() - done, st.st_size + static_cast<off_t>(done));
    if (n <= 0) {
      error = file + ": " + Errno();
      // Nothing half-written stays: the file gets its old length back.
      if (::ftruncate(f.fd, st.st_size) != 0) error += " (the file may end in a partial message)";
      return TMailEditResult::Failed;
    }
    done += static_cast<size_t>(n);
  }
  // Done is reported only once the data was flushed. A move relies on that before it marks the
  // source deleted.
  if (::fsync(f.fd) != 0) {
    error = file + ": " + Errno();
    return TMailEditResult::Failed;
  }
  return TMailEditResult::Done;
}

}  // namespace

// Looks at the "lock" link first and then at a held lock on ".parentlock". A link whose process is
// gone does not settle it, so the second test still runs.
bool IsMozillaProfileInUse(const std::string& dir) {
  if (dir.empty()) return false;
  // "lock" links to "address:+pid" of the running client.
  char target[256];
  // readlink adds no terminator; the byte held back from the buffer leaves room for it.
  const ssize_t n = ::readlink((dir + "/lock").c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    const char* plus = std::strrchr(target, '+');
    const long pid = plus ? std::strtol(plus + 1, nullptr, 10) : 0;
    // Signal 0 sends nothing and only asks whether the process exists. EPERM means it exists but
    // belongs to another user. A pid of 0 or less must not get here, as kill would take it for a
    // process group.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return true;
  }
  Fd f;
  f.fd = ::open((dir + "/.parentlock").c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd >= 0) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    // F_GETLK takes no lock; it reports one that would stand in the way. The zero length covers
    // the file to its end, and since a read lock is asked for, only another process's write lock
    // counts.
    if (::fcntl(f.fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) return true;
  }
  return false;
}

// The path test comes first and needs no profile. Otherwise the imap accounts in prefs.js decide;
// without a profile folder or prefs file the answer is false.
bool IsServerMailFile(const std::string& profile_dir, const std::string& mail_file) {
  if (mail_file.find("/ImapMail/") != std::string::npos) return true;
  if (profile_dir.empty()) return false;
  const std::string prefs = FindPrefsJs(profile_dir);
  if (prefs.empty()) return false;
  for (const TServerInfo& s : ReadPrefsServers(prefs)) {
    if (s.Type != "imap") continue;
    // Both spellings of an account's folder are tried. "[ProfD]" is 7 characters long, so
    // "[ProfD]Servers/a" becomes the profile folder followed by "/Servers/a".
    for (std::string dir : {s.Directory, s.DirectoryRel.starts_with("[ProfD]")
                                             ? profile_dir + "/" + s.DirectoryRel.substr(7)
                                             : std::string()}) {
      if (dir.empty()) continue;
      // The closing slash keeps folder "a" from matching files in its neighbour "a-1".
      if (dir.back() != '/') dir += '/';
      if (mail_file.rfind(dir, 0) == 0) return true;
    }
  }
  return false;
}

// Reads without taking the lock. `flags` is touched only on success, so after false it still holds
// the caller's value.
bool ReadMozillaStatusFlags(const std::string& file, uint64_t position, uint16_t& flags) {
  Fd f;
  f.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string block;
  if (f.fd < 0 || !ReadBlock(f.fd, position, block)) return false;
  const std::vector<size_t> digits = StatusDigits(block);
  if (digits.empty()) return false;
  // The last one is the one the reader takes.
  flags = 0;
  // Each digit shifts the earlier ones up by four bits: "0011" becomes 0x0011, which is 17.
  for (size_t i = 0; i < 4; ++i) flags = static_cast<uint16_t>(flags << 4 | Hex(block[digits.back() + i]));
  return true;
}

TMailEditResult EditMozillaStatus(const std::string& file, uint64_t position, uint16_t set, uint16_t clear,
                                  std::string& error, const std::string* expected) {
  Fd f;
  f.fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (f.fd < 0) {
    error = file + ": " + Errno();
    return TMailEditResult::Failed;
  }
  // LOCK_NB returns at once instead of waiting, so the user interface does not hang on another
  // program's lock.
  if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return TMailEditResult::Busy;
  std::string block;
  if (!ReadBlock(f.fd, position, block)) return TMailEditResult::NotFound;
  const std::vector<size_t> digits = StatusDigits(block);
  if (digits.empty()) return TMailEditResult::NoStatusHeader;
  // The file may have changed since the message was read: under the lock,
  // its header block must still be the one read (status digits aside).
  if (expected && !SameHeaders(block, *expected)) return TMailEditResult::NotFound;
  // Each status header keeps its own other flags, since the new value is built from the digits
  // read there.
  for (size_t at : digits) {
    uint16_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = static_cast<uint16_t>(v << 4 | Hex(block[at + i]));
    // A flag named in both `set` and `clear` ends up cleared. Setting 0x0008 on "0001" gives
    // "0009".
    v = static_cast<uint16_t>((v | set) & ~clear);
    char text[5];
    std::snprintf(text, sizeof text, "%04x", v);
    // Exactly four characters go over the old four, so neither the file size nor a later message's
    // position changes.
    if (::pwrite(f.fd, text, 4, static_cast<off_t>(position + at)) != 4) {
      error = file + ": " + Errno();
      return TMailEditResult::Failed;
    }
  }
  if (::fsync(f.fd) != 0) {
    error = file + ": " + Errno();
    return TMailEditResult::Failed;
  }
  return TMailEditResult::Done;
}

// `ref` is filled as the search goes on, so it may be used only when the result is Done.
TMailEditResult LocateMozillaMessage(int32_t item, TMozillaMessageRef& ref) {
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db || item < 0) return TMailEditResult::NotFound;
  uint32_t uid = 0;
  {
    // The lock covers just the reading of the index fields and is released before the slower work
    // on the mail file.
    DBAccessLockHold hold;
    if (!db->IsLoadState(lsLoaded) || Field(*db, mailfield::kClient, item) != "Mozilla")
      return TMailEditResult::NotFound;
    ref.Profile = Field(*db, mailfield::kProfile, item);
    ref.FolderName = Field(*db, mailfield::kFolderPath, item);
    ref.Position = std::strtoull(Field(*db, mailfield::kPosition, item).c_str(), nullptr, 10);
    uid = static_cast<uint32_t>(std::strtoul(Field(*db, mailfield::kUid, item).c_str(), nullptr, 10));
  }
  auto list = GetNetscapeFolderList(false);
  const TMBoxFolder* folder = list->FindFolder(ref.Profile, ref.FolderName);
  if (!folder) return TMailEditResult::NotFound;
  ref.MailFile = folder->FileName;
  ref.ProfileDir = ProfileDirectory(ref.Profile);
  try {
    TMBoxFile file(ref.MailFile);
    file.SetPosition(ref.Position);
    // A truncated message is refused, because its text would be incomplete in a copy and in the
    // later header comparison.
    if (!file.ReadMessage(0) || file.Truncated) return TMailEditResult::NotFound;
    TEmailMessage m(true);
    m.Profile = ref.Profile;
    m.FolderPath = ref.FolderName;
    m.Mime->LoadMessage(file.MessageText);
    if (!SameMessage(m, uid)) return TMailEditResult::NotFound;
    ref.Raw = std::move(file.MessageText);
  } catch (const std::exception&) {
    return TMailEditResult::NotFound;
  }
  return TMailEditResult::Done;
}

namespace {

// Shared path of marking and deleting. Each refusal comes before the write, and the raw text goes
// along so that EditMozillaStatus can check the place again under the lock.
TMailEditResult EditItem(int32_t item, uint16_t set, uint16_t clear, std::string& error) {
  TMozillaMessageRef ref;
  TMailEditResult r = LocateMozillaMessage(item, ref);
  if (r != TMailEditResult::Done) return r;
  if (IsServerMailFile(ref.ProfileDir, ref.MailFile)) return TMailEditResult::ServerFolder;
  if (IsMozillaProfileInUse(ref.ProfileDir)) return TMailEditResult::ClientRunning;
  return EditMozillaStatus(ref.MailFile, ref.Position, set, clear, error, &ref.Raw);
}

}  // namespace

TMailEditResult MarkMozillaMessageRead(int32_t item, bool read, std::string& error) {
  return EditItem(item, read ? kMozillaRead : 0, read ? 0 : kMozillaRead, error);
}

// Only sets the flag; the message's bytes stay in the file and its other flags are kept.
TMailEditResult DeleteMozillaMessage(int32_t item, std::string& error) {
  return EditItem(item, kMozillaExpunged, 0, error);
}

// The order matters in a move: the copy must be complete and flushed before the source is marked,
// so a failed append leaves the source as it was.
TMailEditResult CopyMozillaMessage(int32_t item, const std::string& target_folder, bool move, std::string& error) {
  TMozillaMessageRef ref;
  TMailEditResult r = LocateMozillaMessage(item, ref);
  if (r != TMailEditResult::Done) return r;
  // Source and target are the same folder, so there is nothing to do, for a move as well.
  if (target_folder == ref.FolderName) return TMailEditResult::Done;
  auto list = GetNetscapeFolderList(false);
  const TMBoxFolder* target = list->FindFolder(ref.Profile, target_folder);
  if (!target) return TMailEditResult::NotFound;
  // The target is always written, so it must not be a server folder. The source is written only by
  // a move, so a plain copy out of a server folder is allowed.
  if (IsServerMailFile(ref.ProfileDir, target->FileName) || (move && IsServerMailFile(ref.ProfileDir, ref.MailFile)))
    return TMailEditResult::ServerFolder;
  if (IsMozillaProfileInUse(ref.ProfileDir)) return TMailEditResult::ClientRunning;
  // A move skips this test and appends even when the target has the message.
  if (!move && HoldsMessage(target->FileName, CopyKey(ref.Raw))) return TMailEditResult::AlreadyThere;
  // The copy must not carry the source's flags of its place (a copy of a
  // read message stays read; nothing else in it changes).
  r = AppendMessage(target->FileName, ref.Raw, error);
  if (r != TMailEditResult::Done || !move) return r;
  return EditMozillaStatus(ref.MailFile, ref.Position, kMozillaExpunged, 0, error, &ref.Raw);
}

// An unknown profile gives an empty list. Names are sorted by byte value, so capitals come before
// small letters.
std::vector<std::string> MozillaFolderNames(const std::string& profile) {
  std::vector<std::string> out;
  const std::string dir = ProfileDirectory(profile);
  auto list = GetNetscapeFolderList(false);
  for (int i = 0; i < list->Count(); ++i) {
    const TMBoxFolder& f = *list->GetFolder(i);
    if (f.Profile == profile && !IsServerMailFile(dir, f.FileName)) out.push_back(f.FolderName);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string WriteMozillaMessageFile(int32_t item) {
  TMozillaMessageRef ref;
  if (LocateMozillaMessage(item, ref) != TMailEditResult::Done) return {};
  // A message file starts with its headers: the separator line goes.
  const size_t eol = ref.Raw.find('\n');
  // Only the first line is cut, so the status headers remain in the written file. A text without a
  // line end leaves nothing to write.
  const std::string text = eol == std::string::npos ? std::string() : ref.Raw.substr(eol + 1);
  TTempFile* file = TTempFile::Create("message.eml");
  std::ofstream out(file->FileName(), std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? file->FileName() : std::string();
}

// Done gives "", so an empty text means there is nothing to tell the user. `error` is used for
// Failed alone.
std::string MailEditResultText(TMailEditResult result, const std::string& error) {
  switch (result) {
    case TMailEditResult::Done:
      return {};
    case TMailEditResult::ClientRunning:
      return "The mail client is running and keeps its mail files open. Close it and try again; nothing was "
             "changed.";
    case TMailEditResult::Busy:
      return "Another program is writing the mail file. Try again later; nothing was changed.";
    case TMailEditResult::NotFound:
      return "The message is no longer where it was indexed (the folder changed). It will be found again by the "
             "next scan of your mail; nothing was changed.";
    case TMailEditResult::ServerFolder:
      return "The message is kept on its mail server; the copy on this computer is only the client's offline "
             "copy. Use the mail client to change it; nothing was changed.";
    case TMailEditResult::AlreadyThere:
      return "Some items were not copied because they already existed in the target folder";
    case TMailEditResult::NoStatusHeader:
      return "The message has no status line that can be changed in place; nothing was changed.";
    case TMailEditResult::Failed:
      return "The mail file could not be changed: " + error;
  }
  return {};
}

}  // namespace j8
