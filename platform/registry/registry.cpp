/*
 * Serves reads from a per-file cache that LoadLocked checks against the file's stat data, and
 * sends changes through MutateLocked, which locks, re-reads, edits a copy and replaces the file. A
 * key handle carries just hive, path and access, so each call looks its key up again and sees what
 * other processes wrote. The calls that touch a hive take g_mutex first and the helpers expect it
 * held; it is not recursive, so a change callback must not call back into them. References from
 * LoadLocked die as soon as MutateLocked drops the cache entry.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/registry/atomic_file.h"
#include "platform/registry/hive_file.h"
#include "platform/sys/clock.h"

namespace j8::plat {
namespace {

using detail::FoldName;
using detail::HiveData;
using detail::KeyData;
using detail::NormalizeKeyPath;

// Atomic because RegIsAdministrator reads it without g_mutex, for instance at the start of
// RegSetProtected.
std::atomic<bool> g_act_as_user{false};
std::mutex g_mutex;  // guards the cache and serialises this process's writers

// Tells whether a file is still the one parsed: device and inode change when it is replaced, size
// and mtime when it is edited in place.
struct FileSig {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileSig&) const = default;
};

struct Cached {
  FileSig sig;
  HiveData data;
};
// Keyed by file path rather than by hive, so a changed environment variable leads to another entry
// instead of stale data.
std::map<std::string, Cached> g_cache;

// A variable set to the empty string counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// "/etc/j8" gives "/etc", and "/etc" gives "", so callers must treat the empty result as the root
// folder.
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

std::string ErrText(int err) {
  return std::strerror(err);
}

// The user's hive is private to its owner, while the machine hive must stay readable by ordinary
// users. The lock file gets the same mode.
unsigned FileMode(Hive hive) {
  return hive == Hive::CurrentUser ? 0600 : 0644;
}
unsigned FolderMode(Hive hive) {
  return hive == Hive::CurrentUser ? 0700 : 0755;
}

// Whether the process may change the hive's file.
bool HiveWritable(Hive hive) {
  // A test running as root would pass the access() checks below, so the switch has to be tested
  // first.
  if (hive == Hive::LocalMachine && g_act_as_user.load()) return false;
  std::string p = HiveFilePath(hive);
  if (::access(p.c_str(), F_OK) == 0) return ::access(p.c_str(), W_OK) == 0;
  // Not there yet: the nearest existing folder decides whether it can be made.
  while (!p.empty()) {
    p = FolderOf(p);
    if (p.empty()) p = "/";
    // Making an entry in a folder takes both write and search permission. With /etc/j8 missing,
    // /etc/j8/machine.reg is decided by /etc.
    if (::access(p.c_str(), F_OK) == 0) return ::access(p.c_str(), W_OK | X_OK) == 0;
    if (p == "/") break;
  }
  return false;
}

bool CanWriteKey(Hive hive, const HiveData& hd, std::string_view path) {
  return HiveWritable(hive) && (!hd.IsProtected(path) || RegIsAdministrator());
}

// The hive as it is on disk. Needs g_mutex.
const HiveData& LoadLocked(Hive hive) {
  const std::string path = HiveFilePath(hive);
  struct stat st {};
  Cached& c = g_cache[path];
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file or folder is an empty hive. Any other failure must throw, or the next change
    // would replace an unreadable hive with a nearly empty one.
    if (errno != ENOENT && errno != ENOTDIR)
      throw ERegistryError("cannot read registry file " + path + ": " + ErrText(errno));
    // Forgets what was cached from a file that has since been deleted.
    c = Cached{};
    return c.data;
  }
  // Taken before the file is read: if it is replaced in between, the stored signature is the older
  // one and the next call loads again.
  FileSig sig{st.st_dev, st.st_ino, st.st_size,
              TimespecNanos(st.st_mtim)};
  // Inode 0 marks an entry that was never filled from a file.
  if (c.sig == sig && sig.ino != 0) return c.data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ERegistryError("cannot read registry file " + path + ": " + ErrText(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      int e = errno;
      ::close(fd);
      throw ERegistryError("cannot read registry file " + path + ": " + ErrText(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Anything else in the file (another encoding, another format) would be
  // lost when the next change replaces it.
  if (!HiveData::IsHiveText(text))
    throw ERegistryError("registry file " + path + " is not REGEDIT4 text; it is left unchanged");
  // The signature is stored after parsing succeeded, so a load that throws is tried again by the
  // next call.
  c.data = HiveData::Parse(text, hive);
  c.sig = sig;
  return c.data;
}

// Creates the parents first. EEXIST is accepted because another process may make the same folder
// between the check and mkdir.
void MakeFolders(const std::string& folder, unsigned mode) {
  if (folder.empty() || ::access(folder.c_str(), F_OK) == 0) return;
  MakeFolders(FolderOf(folder), mode);
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
    throw ERegistryError("cannot create registry folder " + folder + ": " + ErrText(errno));
}

// Runs `change` on a fresh copy of the hive under the cross-process lock and
// saves the result when it answers true. Needs g_mutex.
template <typename F>
bool MutateLocked(Hive hive, F change) {
  const std::string path = HiveFilePath(hive);
  MakeFolders(FolderOf(path), FolderMode(hive));
  // The lock sits on a file of its own because the hive file is replaced on each save: a lock on
  // the old file would not hold back a process that opens the new one.
  const std::string lock_path = path + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FileMode(hive));
  if (lock < 0) throw ERegistryError("cannot lock registry file " + path + ": " + ErrText(errno));
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }  // closing drops the flock
  } unlock{lock};

  g_cache.erase(path);  // another process may have written since we looked
  // A copy, so a change that throws or answers false leaves the cached hive as it is on disk.
  HiveData hd = LoadLocked(hive);
  if (!change(hd)) return false;
  if (int err = WriteFileAtomically(path, hd.Format(hive), FileMode(hive)))
    throw ERegistryError("cannot write registry file " + path + ": " + ErrText(err));
  // Makes the next read load what was just written.
  g_cache.erase(path);
  return true;
}

// Names are written into the hive's lines: a line break or a zero byte in
// one would change the file's structure.
void CheckName(std::string_view name) {
  // The length 3 is given explicitly, since the zero byte would otherwise end the literal before
  // it is included.
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw ERegistryError("invalid registry name: it holds a line break or a zero byte");
}

void CheckWritable(Hive hive, const HiveData& hd, std::string_view path) {
  if (!CanWriteKey(hive, hd, path))
    throw ERegistryError(std::string("access denied to registry key ") + detail::HiveRootName(hive) + "\\" +
                         std::string(path));
}

}  // namespace

RegValue RegValue::Dword(uint32_t v) {
  std::string d(4, '\0');
  // Lowest byte first: 42 (0x2A) becomes 2A 00 00 00.
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return {RegType::Dword, d};
}

std::optional<uint32_t> RegValue::AsDword() const {
  if (type != RegType::Dword || data.size() != 4) return std::nullopt;
  uint32_t v = 0;
  // Starts at the highest byte. Without the unsigned cast a byte such as 0xFF could be
  // sign-extended and set the bits above it.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

std::string HiveFilePath(Hive hive) {
  if (hive == Hive::CurrentUser) {
    std::string config = EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "") + "/.config");
    return EnvOr("J8_HKCU_ROOT", config) + "/j8/user.reg";
  }
  const std::string moved = EnvOr("J8_HKLM_ROOT", "");
  // A moved root that fails the trust check is ignored without an error and /etc is used.
  return (!moved.empty() && IsTrustedMachineRoot(moved) ? moved : std::string("/etc")) + "/j8/machine.reg";
}

bool IsTrustedMachineRoot(const std::string& folder) {
  // A mutex of its own, because HiveFilePath runs both with and without g_mutex held; taking
  // g_mutex here would deadlock under LoadLocked.
  static std::mutex mutex;
  static std::map<std::string, bool> verdicts;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = verdicts.find(folder); it != verdicts.end()) return it->second;
  // The folder, the hive's folder and file below it when they exist, and
  // every folder above: owned by root and writable by no one else (a sticky
  // folder such as /tmp lets no one else move what is in it).
  bool trusted = !folder.empty() && folder[0] == '/';
  auto check = [&trusted](const std::string& path, bool must_exist) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is neither folder nor regular file and makes
    // the root untrusted.
    if (::lstat(path.c_str(), &st) != 0) {
      if (must_exist) trusted = false;
      return;
    }
    const bool folder = S_ISDIR(st.st_mode);
    // A root-owned folder of mode 1777 passes through its sticky bit, one of mode 0775 does not;
    // on a file the sticky bit does not help.
    if (st.st_uid != 0 || (!folder && !S_ISREG(st.st_mode)) ||
        ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(folder && (st.st_mode & S_ISVTX))))
      trusted = false;
  };
  if (trusted) {
    check(folder + "/j8/machine.reg", false);
    check(folder + "/j8", false);
    // For /srv/a this checks /srv/a and /srv, then ends on the empty string, which is why "/" is
    // checked separately. The leading slash required above guarantees that end.
    for (std::string p = folder; trusted && !p.empty(); p = FolderOf(p)) check(p, true);
    check("/", true);
  }
  verdicts[folder] = trusted;
  return trusted;
}

bool RegIsAdministrator() {
  return ::geteuid() == 0 && !g_act_as_user.load();
}

void SetActAsUserForTesting(bool on) {
  g_act_as_user.store(on);
}

std::unique_ptr<RegKey> RegKey::Open(Hive hive, std::string_view path, RegAccess access, bool create) {
  CheckName(path);
  std::string norm = NormalizeKeyPath(path);
  std::lock_guard<std::mutex> lock(g_mutex);
  const HiveData& hd = LoadLocked(hive);
  const KeyData* key = hd.Find(norm);
  bool can_write = CanWriteKey(hive, hd, norm);
  // Refused write access gives nullptr whether or not the key exists.
  if (access == RegAccess::Write && !can_write) return nullptr;
  // The handle takes the stored spelling, not the caller's.
  if (key) return std::unique_ptr<RegKey>(new RegKey(hive, key->path, access));
  if (!create || !can_write) return nullptr;
  std::string spelled;
  // This drops the cache entry, so `hd` and `key` must not be used afterwards. The spelling is
  // copied out because `h` is gone too once the call returns.
  MutateLocked(hive, [&](HiveData& h) {
    spelled = h.Create(norm).path;
    return true;
  });
  return std::unique_ptr<RegKey>(new RegKey(hive, spelled, access));
}

std::optional<RegValue> RegKey::Read(std::string_view name) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  const KeyData* key = LoadLocked(hive_).Find(path_);
  if (!key) return std::nullopt;
  const RegValue* v = key->Find(name);
  // The value is copied while g_mutex is held; the pointer leads into the cache, which another
  // thread may replace after unlocking.
  return v ? std::optional<RegValue>(*v) : std::nullopt;
}

void RegKey::Write(std::string_view name, const RegValue& value) {
  if (access_ != RegAccess::Write)
    throw ERegistryError("registry key " + path_ + " is open for reading only");
  CheckName(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  MutateLocked(hive_, [&](HiveData& h) {
    // Checked again under the file lock, since the key may have become protected after the handle
    // was opened.
    CheckWritable(hive_, h, path_);
    KeyData& key = h.Create(path_);
    // Writing an equal value (same type and bytes) leaves the file untouched.
    if (const RegValue* old = key.Find(name); old && *old == value) return false;
    key.Set(name, value);
    return true;
  });
}

bool RegKey::DeleteValue(std::string_view name) {
  if (access_ != RegAccess::Write)
    throw ERegistryError("registry key " + path_ + " is open for reading only");
  std::lock_guard<std::mutex> lock(g_mutex);
  return MutateLocked(hive_, [&](HiveData& h) {
    // Throws on a refused key even when the value does not exist.
    CheckWritable(hive_, h, path_);
    KeyData* key = h.Find(path_);
    return key && key->Erase(name);
  });
}

std::vector<std::string> RegKey::ValueNames() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> out;
  if (const KeyData* key = LoadLocked(hive_).Find(path_))
    for (const auto& [n, v] : key->values) out.push_back(n);
  return out;
}

std::vector<std::string> RegKey::SubKeyNames() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return LoadLocked(hive_).SubKeyNames(path_);
}

bool RegKeyExists(Hive hive, std::string_view path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return LoadLocked(hive).Find(path) != nullptr;
}

bool RegCanWrite(Hive hive, std::string_view path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CanWriteKey(hive, LoadLocked(hive), NormalizeKeyPath(path));
}

bool RegDeleteTree(Hive hive, std::string_view path) {
  std::string norm = NormalizeKeyPath(path);
  std::lock_guard<std::mutex> lock(g_mutex);
  {
    const HiveData& hd = LoadLocked(hive);
    // Answers before MutateLocked would create folders and a lock file for nothing. The block also
    // ends the use of `hd` before its cache entry is dropped.
    if (!hd.Find(norm) || !HiveWritable(hive)) return false;
  }
  return MutateLocked(hive, [&](HiveData& h) {
    // One protected key anywhere in the tree refuses the whole deletion: with Software\A
    // protected, an ordinary user cannot delete Software either.
    if (!RegIsAdministrator())
      for (const std::string& p : h.TreePaths(norm))
        if (h.IsProtected(p)) return false;
    return h.EraseTree(norm);
  });
}

bool RegCopyTree(Hive hive, std::string_view from, std::string_view to) {
  std::string src = NormalizeKeyPath(from), dst = NormalizeKeyPath(to);
  std::string fsrc = FoldName(src), fdst = FoldName(dst);
  // The separator is part of the comparison: from "a", the target "A\b" is refused as lying inside
  // it, while "ab" is allowed. The root cannot be a source because any target lies inside it.
  if (fdst == fsrc || fsrc.empty() || fdst.compare(0, fsrc.size() + 1, fsrc + '\\') == 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  {
    const HiveData& hd = LoadLocked(hive);
    if (!hd.Find(src) || !CanWriteKey(hive, hd, dst)) return false;
  }
  return MutateLocked(hive, [&](HiveData& h) {
    // Another process may have deleted the source before the file lock was obtained.
    if (!h.Find(src)) return false;
    // TreePaths returns its own list, so keys created in the loop do not disturb the walk.
    for (const std::string& p : h.TreePaths(src)) {
      const KeyData& source = *h.Find(p);
      // Replaces the source prefix: copying A to X turns A\B\C into X\B\C.
      KeyData& target = h.Create(dst + p.substr(src.size()));
      // Values of the same name are overwritten and others in the target stay. The protected mark
      // and the kept lines are not copied.
      for (const auto& [n, v] : source.values) target.Set(n, v);
    }
    return true;
  });
}

bool RegSetProtected(Hive hive, std::string_view path, bool on) {
  if (!RegIsAdministrator()) return false;
  std::string norm = NormalizeKeyPath(path);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!LoadLocked(hive).Find(norm) || !HiveWritable(hive)) return false;
  // The result is ignored on purpose: a key that already has the wanted mark is not rewritten, yet
  // the call still answers true.
  MutateLocked(hive, [&](HiveData& h) {
    KeyData* key = h.Find(norm);
    if (!key || key->is_protected == on) return false;
    key->is_protected = on;
    return true;
  });
  return true;
}

}  // namespace j8::plat
