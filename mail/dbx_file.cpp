/*
 * Reads folder lists, message records and raw message bodies from OE files, checking the offsets
 * and lengths found in them before use. Reads go through TOEFile::ReadAt, which tests them against
 * the file size and keeps one buffer. ReadFolders and ReadMessagesStep walk the same kind of tree
 * through WalkTree and VisitNode, and share the visited_ set that ends loops, so two walks on one
 * object must not be interleaved. A walk can advance one node per call, with the caller keeping
 * the pending list. A message record gives the body offset, from which ReadMessageBody follows a
 * chain of blocks. The store folder is process-wide and looked up once.
 */
#include "mail/dbx_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/text_utils.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "platform/registry/registry.h"
#include "scan/scanner_host.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/scan_log.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr uint32_t kRootOffsetAt = 0x30;
// The last header field used here: 0xC4 + 4 = 200 bytes is the least a file needs for a full
// header.
constexpr uint32_t kItemCountAt = 0xC4;
// A block is a 16-byte header followed by 512 data bytes: 16 + 512 = 528.
constexpr size_t kBlockBytes = 528;
constexpr uint32_t kBlockData = 512;

// Guards g_root and g_root_looked_up. It is not recursive and is held while LookUpStoreRoot runs,
// so nothing called from there may ask for the store root.
std::mutex g_root_mutex;
std::string g_root;
bool g_root_looked_up = false;
std::function<std::string(const std::string&)> g_text;

// Little-endian, put together byte by byte, so neither the host's byte order nor the alignment of
// p matters.
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names read from a folder file are joined to the store folder, so one that could lead out of it
// is refused. A zero byte is refused because c_str() would end the name there and another file
// would be meant.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// %NAME% replaced by the environment's value (an unknown name stays).
std::string ExpandEnvironment(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t end = s[i] == '%' ? s.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      out += s[i++];
      continue;
    }
    const std::string name = s.substr(i + 1, end - i - 1);
    // "%%" has an empty name and stays as it is; a variable that is set but empty is replaced by
    // nothing.
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    out += v ? std::string(v) : s.substr(i, end - i + 1);
    i = end + 1;
  }
  return out;
}

// A missing key, a missing value, a value that is not a string and an exception all give "", which
// lets the caller go on to its next source.
std::string RegistryString(const std::string& key, const std::string& name) {
  try {
    auto k = plat::RegKey::Open(plat::Hive::CurrentUser, key, plat::RegAccess::Query);
    if (!k) return {};
    auto v = k->Read(name);
    if (!v || (v->type != plat::RegType::Sz && v->type != plat::RegType::ExpandSz)) return {};
    // The stored data may include its terminating zeros, which would otherwise end up inside a
    // path.
    std::string s = v->data;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  } catch (const std::exception&) {
    return {};
  }
}

std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// The store folder from the settings and the registry; "" when none.
std::string LookUpStoreRoot() {
  if (AppSettings && !IsScannerThread()) {  // the settings belong to the window's thread
    const std::string s = AppSettings->ReadString("General", "OEStoreRoot", "");
    if (IsDir(s)) return WithSlash(s);
  }
  // The current identity's own store comes first; the key without an identity serves when that one
  // is missing or is not an existing folder.
  const std::string id = RegistryString("\\Identities", "Default User ID");
  std::string root;
  if (!id.empty())
    root = ExpandEnvironment(
        RegistryString("\\Identities\\" + id + "\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root"));
  if (root.empty() || !IsDir(root)) root = ExpandEnvironment(RegistryString("\\Software\\Microsoft\\Outlook Express", "Store Root"));
  return IsDir(root) ? WithSlash(root) : std::string();
}

// Printable ASCII, tab, CR and LF are text. A byte from 128 up counts only if FoldCp1252Byte maps
// it to one of these.
bool IsTextByte(unsigned char c) {
  auto plain = [](unsigned char b) { return (b >= 32 && b <= 126) || b == '\t' || b == '\r' || b == '\n'; };
  return plain(c) || (c >= 128 && plain(FoldCp1252Byte(c)));
}

}  // namespace

void GetOEStoreRoot(std::string& path) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  // The settings are read once, on the first call (at start-up, on the
  // user-interface thread); Options replaces the answer.
  if (!g_root_looked_up) {
    g_root = LookUpStoreRoot();
    g_root_looked_up = true;
  }
  path = g_root;
}

std::string GetOEStoreRoot() {
  std::string p;
  GetOEStoreRoot(p);
  return p;
}

// An empty path asks for a new lookup. A path that is not a folder sets the root to "" rather than
// keeping the earlier one.
void SetOEStoreRoot(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  g_root = path.empty() ? LookUpStoreRoot() : IsDir(path) ? WithSlash(path) : std::string();
  g_root_looked_up = true;
}

// g_text is read without a lock, so it has to be set before another thread can walk a tree.
void SetOELanguageText(std::function<std::string(const std::string&)> text) { g_text = std::move(text); }

// Returns the name as it is spelled on disk, or "" when there is none. Folder files may record a
// name in other case than the file has, so the directory is searched when the exact name fails.
std::string FindStoreFile(const std::string& folder, const std::string& name) {
  if (!IsPlainName(name) || folder.empty()) return {};
  const std::string dir = WithSlash(folder);
  struct stat st {};
  if (::lstat((dir + name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (SameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The text ends at the first byte that is not text, such as a terminating zero, or at the end of
// the data, so an unterminated string cannot run past it. A pos at or beyond size gives "".
std::string OEPropertyText(const unsigned char* data, size_t size, size_t pos) {
  std::string out;
  for (size_t i = pos; i < size && IsTextByte(data[i]); ++i) {
    if (data[i] < 128)
      out += static_cast<char>(data[i]);
    else
      AppendUtf8(out, Cp1252ToUnicode(data[i]));
  }
  return out;
}

// --- the file ---------------------------------------------------------------------

TOEFile::TOEFile(const std::string& file_name) {
  if (!file_name.empty() && file_name[0] == '/') {
    path_ = file_name;
  } else {
    const std::string root = GetOEStoreRoot();
    const std::string real = FindStoreFile(root, file_name);
    path_ = root + (real.empty() ? file_name : real);
  }
  // Non-blocking, so that a FIFO named like a folder file does not wait for
  // a writer; it is refused below.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    LogEmailScan("Unable to open OE file " + path_ + ": " + std::strerror(errno), 2);
    return;
  }
  struct stat st {};
  // The open descriptor is examined, not the path, so the check applies to the very file that will
  // be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    LogEmailScan("OE file " + path_ + " is not a regular file", 1);
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  mtime_ns_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  ReadHeader();
}

TOEFile::~TOEFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TOEFile::ReadHeader() {
  uint32_t count = 0;
  // A count of 0x80000000 or more turns negative here, and the readers treat it like an empty
  // file.
  item_count_ = ReadU32(kItemCountAt, count) ? static_cast<int32_t>(count) : 0;
  if (size_ < kItemCountAt + 4) Note("header", "is too short for a header (" + std::to_string(size_) + " bytes)");
}

// Logs the first finding of each kind, so a file with thousands of bad nodes does not fill the
// log.
void TOEFile::Note(const std::string& kind, const std::string& detail) {
  if (noted_.insert(kind).second) LogEmailScan("OE file " + path_ + " " + detail, 1);
}

// True once for each newer modification time seen. Offsets and pending lists that a caller took
// before the change may no longer fit the file.
bool TOEFile::HasChanged() {
  if (fd_ < 0) return false;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return false;
  const int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (ns <= mtime_ns_) return false;
  mtime_ns_ = ns;
  struct stat now {};
  if (::fstat(fd_, &now) == 0) size_ = static_cast<uint64_t>(now.st_size);
  // The buffer has to go before the header is read again, or the count would come from the old
  // bytes.
  buf_.clear();
  ReadHeader();
  return true;
}

bool TOEFile::ReadAt(uint64_t at, void* out, size_t count) {
  // Comparing with size_ - at instead of adding at + count keeps a huge offset from wrapping round
  // and passing.
  if (fd_ < 0 || at > size_ || count > size_ - at) return false;
  if (count == 0) return true;
  if (at >= buf_at_ && at + count <= buf_at_ + buf_.size()) {
    std::memcpy(out, buf_.data() + (at - buf_at_), count);
    return true;
  }
  // A request larger than the buffer goes straight to the caller's memory and leaves the buffer as
  // it was.
  if (count > kBufferBytes) {
    const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(at));
    return n == static_cast<ssize_t>(count);
  }
  buf_.resize(kBufferBytes);
  const ssize_t n = ::pread(fd_, buf_.data(), kBufferBytes, static_cast<off_t>(at));
  if (n < 0) {
    buf_.clear();
    return false;
  }
  // Near the end of the file the buffer is shorter: a read at 100000 of a 120000-byte file keeps
  // 20000 bytes, and later reads inside them need no system call.
  buf_.resize(static_cast<size_t>(n));
  buf_at_ = at;
  if (static_cast<size_t>(n) < count) return false;  // the file shrank
  std::memcpy(out, buf_.data(), count);
  return true;
}

bool TOEFile::ReadU32(uint64_t at, uint32_t& v) {
  unsigned char b[4];
  if (!ReadAt(at, b, 4)) return false;
  v = U32(b);
  return true;
}

// Reads one node's entries into the list given and puts the nodes it links to in next. A bad node
// gives true, so just its branch is lost; false comes only from a message record that cannot be
// read, and ends the step or walk.
bool TOEFile::VisitNode(uint32_t node, TOEMessageList* records, TOEFolderList* folders, std::vector<uint32_t>& next) {
  if (visited_.count(node)) return true;  // met before: a loop or a shared node
  unsigned char h[24];
  // A node begins with its own offset, so a stray link is recognised when the two differ.
  if (!ReadAt(node, h, sizeof h) || U32(h) != node) {
    Note("node", "has a tree node at " + std::to_string(node) + " that does not hold (beyond the end or misplaced)");
    return true;
  }
  visited_.insert(node);
  auto follow = [&](uint32_t to) {
    if (to == 0) return;
    if (visited_.count(to))
      Note("loop", "has a tree node at " + std::to_string(node) + " that links back to one met before");
    else
      next.push_back(to);
  };
  follow(U32(h + 0x0C));
  follow(U32(h + 0x08));
  const unsigned entries = h[0x11];
  for (unsigned i = 0; i < entries; ++i) {
    unsigned char e[12];
    // Entries of 12 bytes follow the 24-byte node header: entry 2 lies at node + 24 + 24. The
    // count is one byte, so there are at most 255.
    if (!ReadAt(static_cast<uint64_t>(node) + 0x18 + 12ull * i, e, sizeof e)) break;
    const uint32_t record = U32(e), child = U32(e + 4);
    if (record > 0) {
      if (folders)
        ReadFolderRecord(record, *folders);
      else if (records && !ReadMessageRecord(record, *records))
        return false;
    }
    follow(child);
  }
  return true;
}

bool TOEFile::WalkTree(uint32_t node, TOEMessageList* records, TOEFolderList* folders,
                       std::vector<uint32_t>* pending) {
  std::vector<uint32_t> next;
  if (pending) {
    // One node; the nodes it leads to are queued.
    const bool ok = VisitNode(node, records, folders, next);
    // The list is used from its back, so the nodes go in reversed and the first link found is
    // visited first, as in the full walk below.
    pending->insert(pending->end(), next.rbegin(), next.rend());
    return ok;
  }
  // The whole tree, depth first, with a stack of its own rather than the
  // thread's: a node's depth is its parent's + 1, and a tree deeper than
  // the cap stops the walk.
  std::vector<std::pair<uint32_t, int>> stack{{node, 1}};
  while (!stack.empty()) {
    const auto [at, depth] = stack.back();
    stack.pop_back();
    if (depth > kOEMaxWalkDepth) {
      std::string text = g_text ? g_text("IDS_091") : std::string();
      if (text.empty()) text = "%s stopped reading %s: its folder tree nests too deeply.";
      // The first "%s" takes the program's name and the second the file's path, so a translated
      // text has to keep that order.
      for (const std::string& v : {AppDisplayName, path_})
        if (size_t p = text.find("%s"); p != std::string::npos) text.replace(p, 2, v);
      MessageDlgOrLog(text, TMsgDlgType::mtError, mbOK, 0, mrOk);
      WriteLogLine("********************", true);
      WriteLogLine("Recurse error during OE scan", true);
      WriteLogLine("********************", true);
      return false;
    }
    next.clear();
    if (!VisitNode(at, records, folders, next)) return false;
    for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return true;
}

// Without pending the whole tree is read in one call. With it, each call visits one node and the
// caller repeats until the list is empty; a call with an empty list starts again at the root.
// False means that the file is not open or has no items.
bool TOEFile::ReadFolders(TOEFolderList& folders, std::vector<uint32_t>* pending) {
  if (!IsOpen() || item_count_ <= 0) return false;
  if (!pending || pending->empty()) {
    visited_.clear();
    uint32_t root = 0;
    if (!ReadU32(kRootOffsetAt, root)) root = 0;
    if (pending) {
      if (root > 0) pending->push_back(root);
    } else if (root > 0) {
      WalkTree(root, nullptr, &folders, nullptr);
    }
  }
  if (pending && !pending->empty()) {
    const uint32_t node = pending->back();
    pending->pop_back();
    WalkTree(node, nullptr, &folders, pending);
  }
  // Paths wait until the walk is over, because a folder's parent may be read after the folder
  // itself.
  if ((!pending || pending->empty()) && BuildFolderPaths(folders) > 0)
    Note("folder loop", "has a folder tree whose parents loop; the loop is cut");
  return true;
}

// A record is a 12-byte header, n properties of 4 bytes and a data area; length covers the
// properties and the data. A record that does not hold is skipped and the walk goes on.
void TOEFile::ReadFolderRecord(uint32_t offset, TOEFolderList& folders) {
  unsigned char h[12];
  if (!ReadAt(offset, h, sizeof h) || U32(h) != offset) return;
  const uint32_t length = U32(h + 4);
  const unsigned n = h[0x0A];
  std::vector<unsigned char> props(4u * n);
  if (!ReadAt(static_cast<uint64_t>(offset) + 12, props.data(), props.size())) return;
  bool wanted = false;
  // A record with neither property 3 nor property 6 is passed over before its data is read.
  for (unsigned i = 0; i < n; ++i) wanted = wanted || props[4 * i] == 3 || props[4 * i] == 6;
  if (!wanted || length < 4u * n) return;
  // A data area that claims more than the file holds is not read.
  if (length - 4u * n > size_ - offset) return;
  std::vector<unsigned char> data(length - 4u * n);
  if (!ReadAt(static_cast<uint64_t>(offset) + 12 + 4u * n, data.data(), data.size())) return;
  Toe5_FolderInfo f;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned index = props[4 * i];
    // The low byte is the property's index and the upper three its value: bytes 81 05 00 00 give
    // index 0x81 and value 5. For indexes 2 and 3 the value is a position in the data area.
    const uint32_t value = U32(&props[4 * i]) >> 8;
    if (index == 0x80) f.Id = value;
    if (index == 0x81) f.ParentId = value;
    if ((index == 2 || index == 3) && value < data.size()) {
      std::string text = OEPropertyText(data.data(), data.size(), value);
      (index == 2 ? f.Name : f.FileName) = std::move(text);
    }
  }
  if (!f.FileName.empty()) {
    // Only a plain name inside the store folder, and only an existing file.
    const std::string root = GetOEStoreRoot();
    const std::string real = FindStoreFile(root, f.FileName);
    struct stat st {};
    // FindStoreFile also accepts a link whose target is gone; stat follows the link, so such a
    // folder is dropped here.
    if (real.empty() || ::stat((root + real).c_str(), &st) != 0) {
      LogEmailScan("OE folder \"" + f.Name + "\": its file " + f.FileName + " is not in the store", 2);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      LogEmailScan("OE folder \"" + f.Name + "\": its file " + root + real + " is a directory", 1);
      return;
    }
    f.FileName = real;
  }
  folders.push_back(std::move(f));
}

// Unlike a folder record, a message record that is cut off or has impossible lengths returns false
// and stops the walk. One that merely names another offset is skipped with true.
bool TOEFile::ReadMessageRecord(uint32_t offset, TOEMessageList& records) {
  unsigned char h[12];
  if (offset >= size_ || !ReadAt(offset, h, sizeof h)) {
    Note("record", "has a message record at " + std::to_string(offset) + " beyond the end of the file");
    return false;
  }
  const uint32_t length = U32(h + 4);
  const unsigned n = h[0x0A];
  if (n == 0 || length < 4u * n) {
    Note("record", "has a message record at " + std::to_string(offset) + " that does not hold");
    return false;
  }
  if (U32(h) != offset) return true;
  std::vector<unsigned char> props(4u * n);
  if (!ReadAt(static_cast<uint64_t>(offset) + 12, props.data(), props.size())) return false;
  // Data beyond the cap is left unread rather than refused; properties that point past the cut
  // stay at their defaults.
  const size_t data_size = std::min<uint32_t>(length - 4u * n, kOEMaxRecordData);
  if (data_size > size_ - offset) {  // before it is allocated
    Note("record", "has a message record at " + std::to_string(offset) + " longer than the file");
    return false;
  }
  std::vector<unsigned char> data(data_size);
  if (!ReadAt(static_cast<uint64_t>(offset) + 12 + 4u * n, data.data(), data.size())) {
    Note("record", "has a message record at " + std::to_string(offset) + " longer than the file");
    return false;
  }
  TOEMessageInfo m;
  m.Offset = offset;
  // Gives null when the wanted bytes do not lie wholly in the data, so a bad position leaves the
  // field untouched.
  auto bytes = [&](uint32_t at, size_t count) -> const unsigned char* {
    return at < data.size() && count <= data.size() - at ? &data[at] : nullptr;
  };
  auto file_time = [](const unsigned char* p) { return static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32; };
  for (unsigned i = 0; i < n; ++i) {
    const unsigned index = props[4 * i];
    const uint32_t value = U32(&props[4 * i]) >> 8;
    const unsigned char* p = nullptr;
    std::string* text = nullptr;
    // Indexes from 0x80 up carry the value itself, the lower ones a position in the data. A direct
    // value has 24 bits, so a body offset above 16777215 fits only the four-byte form 0x04. If
    // both forms occur, the later property wins.
    switch (index) {
      case 0x80: m.MessageNumber = value; break;
      case 0x81: m.Flags = value; break;
      case 0x84: m.BodyOffset = value; break;
      case 0x91: m.Size = static_cast<int32_t>(value); break;
      case 0x01:
        if ((p = bytes(value, 3))) m.Flags = p[0] | p[1] << 8 | p[2] << 16;
        break;
      case 0x02:
        if ((p = bytes(value, 8))) m.TimeSent = file_time(p);
        break;
      case 0x12:
        if ((p = bytes(value, 8))) m.TimeReceived = file_time(p);
        break;
      case 0x04:
        if ((p = bytes(value, 4))) m.BodyOffset = U32(p);
        break;
      case 0x07: text = &m.MessageId; break;
      case 0x08: text = &m.Subject; break;
      case 0x09: text = &m.SenderAddressAndName; break;
      case 0x0A: text = &m.ReplyToId; break;
      case 0x0B: text = &m.Newsgroups; break;
      case 0x0D: text = &m.SenderName; break;
      case 0x0E: text = &m.SenderAddress; break;
      case 0x13: text = &m.ReceiverName; break;
      case 0x1A: text = &m.AccountName; break;
      case 0x1B: text = &m.AccountKey; break;
      default: break;
    }
    if (text && value < data.size()) *text = OEPropertyText(data.data(), data.size(), value);
  }
  records.push_back(std::move(m));
  return true;
}

// Visits one node per call. The caller starts with a single 0 in pending, which stands for the
// root, and goes on while the list is not empty; false means nothing to read or a failed record.
bool TOEFile::ReadMessagesStep(TOEMessageList& records, std::vector<uint32_t>& pending) {
  if (pending.empty()) return false;
  uint32_t node = pending.back();
  pending.pop_back();
  // Links of 0 are not followed, so a 0 here can only be the caller's start mark.
  if (node == 0) {
    if (item_count_ < 1) return false;
    visited_.clear();
    if (!ReadU32(kRootOffsetAt, node) || node == 0) return false;
  }
  const bool ok = WalkTree(node, &records, nullptr, &pending);
  if (pending.empty()) visited_.clear();
  return ok;
}

// Joins the data of a chain of blocks, each naming its own offset, its length and the next block,
// with 0 as the end. A block that does not fit in the file gives false; a misplaced or repeated
// one ends the chain, and what was read until then is kept with true.
bool TOEFile::ReadBodyBytes(uint32_t body_offset, std::string& raw) {
  raw.clear();
  if (body_offset == 0 || item_count_ <= 0) return true;
  std::unordered_set<uint32_t> seen;
  for (uint32_t at = body_offset; at != 0;) {
    unsigned char b[kBlockBytes];
    if (!ReadAt(at, b, sizeof b)) {
      Note("block", "has a body block at " + std::to_string(at) + " beyond the end of the file");
      return false;
    }
    if (U32(b) != at) {
      Note("misplaced block", "has a body block at " + std::to_string(at) + " that names another place");
      break;
    }
    if (!seen.insert(at).second) {
      Note("block loop", "has a body chain that comes back to the block at " + std::to_string(at));
      break;
    }
    // The stated length is limited to the 512 data bytes, since a larger one would read past b.
    raw.append(reinterpret_cast<const char*>(b + 0x10), std::min(U32(b + 8), kBlockData));
    at = U32(b + 0x0C);
  }
  return true;
}

bool TOEFile::ReadMessageBody(uint32_t body_offset, TEmailMessage& message) {
  message.Body.clear();
  std::string raw;
  if (!ReadBodyBytes(body_offset, raw)) return false;
  // Offset 0 means a message without a body: it succeeds, and apart from the cleared Body the
  // message stays as it was.
  if (body_offset == 0) return true;
  FillEmailFromRawMessage(message, raw);
  return true;
}

// --- folder paths ------------------------------------------------------------------

int BuildFolderPaths(TOEFolderList& folders) {
  // Returns the number of loops cut. A folder "Inbox" under a top folder "Local" gets the path
  // "Local\Inbox" and depth 1.
  int cuts = 0;
  std::unordered_map<uint32_t, size_t> by_id;
  // emplace keeps the first folder of an Id, so a duplicate does not become anyone's parent.
  for (size_t i = 0; i < folders.size(); ++i) by_id.emplace(folders[i].Id, i);
  std::vector<char> done(folders.size(), 0);
  for (size_t i = 0; i < folders.size(); ++i)
    if (!folders[i].Path.empty()) done[i] = 1;
  for (size_t start = 0; start < folders.size(); ++start) {
    // A folder without a file gets a path only when it is an ancestor of one that has a file.
    if (done[start] || folders[start].FileName.empty()) continue;
    // The chain of parents up to one that is resolved, missing or already
    // on the chain.
    std::vector<size_t> chain{start};
    std::vector<char> on_chain(folders.size(), 0);
    on_chain[start] = 1;
    for (;;) {
      const Toe5_FolderInfo& f = folders[chain.back()];
      if (f.ParentId == 0) break;
      auto it = by_id.find(f.ParentId);
      if (it == by_id.end()) break;
      // The folder reached last becomes the top. If A and B are each other's parent and A comes
      // first, the chain is A, B, and the paths are "B" and "B\A".
      if (on_chain[it->second]) {
        ++cuts;
        break;
      }
      chain.push_back(it->second);
      on_chain[it->second] = 1;
      if (done[it->second]) break;
    }
    // From the top: the top has no parent (or is resolved already).
    size_t k = chain.size();
    if (!done[chain[k - 1]]) {
      Toe5_FolderInfo& top = folders[chain[k - 1]];
      top.Path = top.Name;
      top.Depth = 0;
      done[chain[k - 1]] = 1;
    }
    // Starts just below the top and goes down, so the parent's path is ready each time. For a
    // chain of three, k takes the values 1 and 0.
    for (--k; k-- > 0;) {
      Toe5_FolderInfo& f = folders[chain[k]];
      const Toe5_FolderInfo& parent = folders[chain[k + 1]];
      f.Path = parent.Path + "\\" + f.Name;
      f.Depth = parent.Depth + 1;
      done[chain[k]] = 1;
    }
  }
  return cuts;
}

}  // namespace j8
