/*
 * Finds the mailbox files of Mozilla, Thunderbird, SeaMonkey and Netscape profiles.
 * GetNetscapeFolderList runs the whole path: profiles come from the registry file and the
 * profiles.ini files, or from a plain list if those give none; each profile's prefs.js names its
 * servers and their directories; and a recursive search adds the files there that look like
 * mailboxes. A profile whose servers lead to no mail is searched as a whole. A profile or server
 * that cannot be read is logged or passed over, so the caller gets a shorter list and not an
 * error.
 */
#include "mail/mozilla_profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "base/file_utils.h"
#include "base/str_utils.h"
#include "platform/sys/clock.h"
#include "scan/scanner_host.h"
#include "services/helpers.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// Limits the recursion from a key into its children. A key at this depth is kept without children,
// so a damaged file cannot exhaust the stack.
constexpr int kMaxKeyDepth = 64;
// 64 MB; a larger file is refused whole, since Load holds all of it in memory.
constexpr size_t kMaxRegistryBytes = 64u << 20;
// A folder nested deeper than this counts as having no mail.
constexpr int kMaxFolderDepth = 64;
// prefs.js and the profile lists are a few kilobytes; more is not theirs.
constexpr size_t kMaxSideFileBytes = 16u << 20;

void Log(const std::string& text) { LogEmailScan(text, 1); }

std::string Home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

// stat follows links, so a link to a directory counts as one; code that must not walk through
// links has to ask lstat itself.
bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links too, but accepts regular files only, so a FIFO or a device with a fitting name
// does not pass.
bool IsFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copied with memcpy because the offset need not be aligned. Nothing is checked here: the caller
// must know that the bytes lie inside the text, as Load does from its 16-byte minimum and ReadNode
// from its 32-byte test.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

bool IEquals(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// Turns "/\Common\Profiles" into "Common\Profiles", the form that FindNode splits at its
// backslashes.
std::string StripRoot(std::string path) {
  if (path.starts_with("/\\")) path.erase(0, 2);
  return path;
}

std::string LastComponent(const std::string& path) {
  // Trailing slashes go first, or "/a/b/" would give "" and not "b".
  std::string p = WithoutTrailingSlashes(path);
  const size_t at = p.find_last_of('/');
  return at == std::string::npos ? p : p.substr(at + 1);
}

// Whether `inner` lies in `outer` (both lexically normal).
bool IsInside(const fs::path& inner, const fs::path& outer) {
  // Works on whole components, where a prefix comparison would go wrong: "/a/bc" against "/a/b"
  // gives "../bc" and is outside. A path lies inside itself, as the result is then ".". An empty
  // result means that no relative path exists. Links are not resolved.
  auto rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

// The sections of an ini text: name -> (key -> value), keys case as written.
std::map<std::string, std::map<std::string, std::string>> ParseIni(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line(TrimBlanks(std::string_view(text).substr(pos, eol - pos)));
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    // Entries before the first section have nowhere to go and are dropped, like lines without "=".
    if (eq == std::string::npos || section.empty()) continue;
    // Keys are stored in lower case, so they are looked up as "isrelative" and the like, while
    // section names stay as written. The split is at the first "=", so a value may contain more of
    // them; a repeated key replaces the earlier value.
    out[section][LowerAscii(TrimBlanks(line.substr(0, eq)))] = std::string(TrimBlanks(line.substr(eq + 1)));
  }
  return out;
}

// JavaScript string escapes of prefs.js values.
std::string UnescapePref(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace

// --- the registry file ----------------------------------------------------------

TNSRegistry::TNSRegistry(const std::string& file_name) {
  // A missing or unreadable file throws nothing; it leaves the object without a tree, which the
  // caller learns from HasTree.
  if (IsFile(file_name)) Load(file_name);
}

bool TNSRegistry::Load(const std::string& file_name) {
  // The old tree goes first, so a failed load cannot leave the nodes of an earlier file behind.
  root_.reset();
  bytes_.clear();
  if (GetFileSize64(file_name) > static_cast<int64_t>(kMaxRegistryBytes) || !ReadWholeFile(file_name, bytes_)) {
    Log("Could not read the registry file " + file_name);
    return false;
  }
  // The root's offset is in the four bytes at 12, so a shorter file has no root to read.
  if (bytes_.size() < 16) return false;
  // One flag for each four bytes of the file, and one more for the remainder: 18 bytes give five
  // flags, enough for offset 17, whose index is 4.
  visited_.assign(bytes_.size() / 4 + 1, false);
  root_ = ReadNode(U32(bytes_, 12), 0, nullptr, 0);
  return root_ != nullptr;
}

std::string TNSRegistry::ReadText(uint32_t offset, uint32_t length) {
  std::string out;
  // Offset and length come from the file. An offset past the end gives "", and a length past the
  // end is cut: offset 90 and length 20 in a file of 100 bytes read 10. Testing the offset first
  // keeps the subtraction from wrapping. Zero bytes are left out, so a terminator does not become
  // part of a name.
  if (offset >= bytes_.size()) return out;
  const size_t n = std::min<size_t>(length, bytes_.size() - offset);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (bytes_[offset + i] != 0) out += bytes_[offset + i];
  return out;
}

// Reads the siblings that start at offset. With a parent they are moved into its Children and the
// result is null; without one the first node is returned as the root and any siblings are
// discarded. Null is therefore a failure only for the call from Load.
std::unique_ptr<TDataRec> TNSRegistry::ReadNode(uint32_t offset, uint32_t parent_location, TDataRec* parent,
                                                int depth) {
  // The sibling chain is walked in a loop (and each block read once), so a
  // block pointing at itself or back along its chain ends the chain; the
  // siblings are appended in the reverse of their file order.
  std::vector<std::unique_ptr<TDataRec>> chain;
  // Offsets up to 12, zero included, cannot be blocks because the header lies there. The sum is
  // taken in 64 bits: in 32 bits, 4294967290 + 32 would wrap to 26 and pass the test.
  for (uint32_t at = offset; at > 12 && static_cast<uint64_t>(at) + 32 <= bytes_.size();) {
    if (visited_[at / 4]) {
      Log("Registry block at " + std::to_string(at) + " met twice; its chain ends here");
      break;
    }
    // A block repeats its own offset in its first four bytes and names its parent's at 28. If
    // either differs, the pointer does not lead to a block of this chain; the siblings read so far
    // are kept.
    if (U32(bytes_, at) != at || U32(bytes_, at + 28) != parent_location) break;
    visited_[at / 4] = true;
    auto node = std::make_unique<TDataRec>();
    node->Parent = parent;
    node->Name = ReadText(U32(bytes_, at + 4), U16(bytes_, at + 8));
    const uint16_t type = U16(bytes_, at + 10);
    // Types 1 to 4 are keys, the rest are values. The field at 20 depends on this: for a key it
    // starts a chain of children, for a value it is the offset of the text, with the length at 24.
    if (type >= 1 && type <= 4) {
      node->Kind = 0;
      if (depth < kMaxKeyDepth) {
        // A key has two chains of children; both end up in the same list, those of the chain at 20
        // first.
        for (uint32_t first : {U32(bytes_, at + 20), U32(bytes_, at + 16)}) {
          if (first == 0) continue;
          ReadNode(first, at, node.get(), depth + 1);
        }
      }
    } else {
      node->Kind = 1;
      node->Value = ReadText(U32(bytes_, at + 20), U32(bytes_, at + 24));
    }
    const uint32_t next = U32(bytes_, at + 12);
    // Moving the pointer does not move the record, so the Parent pointers that the children have
    // already taken stay valid.
    chain.push_back(std::move(node));
    if (next == 0) break;
    at = next;
  }
  if (chain.empty()) return nullptr;
  if (!parent) return std::move(chain.front());  // the root
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) parent->Children.push_back(std::move(*it));
  return nullptr;
}

// Goes down one component per call, ignoring case. The first child with a matching name decides:
// if the rest of the path is not below it, a later sibling of the same name is not tried. Kind is
// not looked at, so the node found can be a key or a value.
TDataRec* TNSRegistry::FindNode(const std::string& path, TDataRec* node) {
  if (!node) return nullptr;
  const size_t sep = path.find('\\');
  // Without a separator sep is npos, and substr then takes the whole path.
  const std::string first = path.substr(0, sep);
  for (auto& child : node->Children) {
    if (!IEquals(child->Name, first)) continue;
    if (sep == std::string::npos) return child.get();
    return FindNode(path.substr(sep + 1), child.get());
  }
  return nullptr;
}

// Joins the names with CR LF and puts none at the end. An unknown path and a key without subkeys
// both give "".
std::string TNSRegistry::ListSubkeys(const std::string& path) {
  TDataRec* node = FindNode(StripRoot(path), root_.get());
  std::string out;
  if (!node) return out;
  for (auto& child : node->Children) {
    if (child->Kind != 0) continue;
    if (!out.empty()) out += "\r\n";
    out += child->Name;
  }
  return out;
}

// The last component is the value's name and the rest its key, so a path of one component gives
// "". An absent value looks the same as an empty one.
std::string TNSRegistry::ReadValue(const std::string& path) {
  const std::string p = StripRoot(path);
  const size_t sep = p.rfind('\\');
  if (sep == std::string::npos) return {};
  TDataRec* key = FindNode(p.substr(0, sep), root_.get());
  if (!key) return {};
  const std::string name = p.substr(sep + 1);
  for (auto& child : key->Children)
    if (child->Kind == 1 && IEquals(child->Name, name)) return child->Value;
  return {};
}

// --- profiles ----------------------------------------------------------------------

std::string GetMozillaRegistryPath() {
  const std::string path = Home() + "/.mozilla/appreg";
  // An empty path tells the caller that there is no registry at all, as opposed to one that cannot
  // be read.
  return IsFile(path) ? path : std::string();
}

// The prefix goes in front of each profile's name, and GetMozillaProfiles tells the client by it.
// The order matters as well: when two bases have a profile of the same name, the earlier one keeps
// the plain name.
std::vector<TProfileBase> GetProfileIniBases() {
  const std::string home = Home();
  return {{home + "/.thunderbird", "Thunderbird\\"},
          {home + "/snap/thunderbird/common/.thunderbird", "Thunderbird\\"},
          {home + "/.var/app/org.mozilla.Thunderbird/.thunderbird", "Thunderbird\\"},
          {home + "/.mozilla/seamonkey", "SeaMonkey\\"}};
}

// Adds to both lists in step. False means that there is no registry or that a profile has no
// directory, and the profiles before that one stay in the lists. A registry that exists but cannot
// be read gives true and adds nothing.
bool ReadMozillaRegistryProfiles(std::vector<std::string>& names, std::vector<std::string>& dirs) {
  const std::string path = GetMozillaRegistryPath();
  if (path.empty()) return false;
  std::unique_ptr<TNSRegistry> reg;
  // Three tries with a second between them, so a file caught while it is being written gets time
  // to become readable. At worst the caller waits two seconds, as the last try is not followed by
  // a pause.
  for (int attempt = 0; attempt < 3 && !reg; ++attempt) {
    auto r = std::make_unique<TNSRegistry>(path);
    if (r->HasTree())
      reg = std::move(r);
    else if (attempt < 2)
      plat::SleepMillis(1000);
  }
  if (!reg) return true;
  const std::string list = reg->ListSubkeys("/\\Common\\Profiles");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t eol = list.find("\r\n", pos);
    if (eol == std::string::npos) eol = list.size();
    const std::string name = list.substr(pos, eol - pos);
    pos = eol + 2;
    if (name.empty()) continue;
    const std::string dir = reg->ReadValue("/\\Common\\Profiles\\" + name + "\\directory");
    if (dir.empty()) return false;
    names.push_back("Mozilla\\" + name);
    dirs.push_back(dir);
  }
  return true;
}

bool ReadThunderbirdProfiles(const TProfileBase& base, std::vector<std::string>& names,
                             std::vector<std::string>& dirs) {
  const std::string ini = base.Folder + "/profiles.ini";
  if (!IsFile(ini)) {
    Log("No Thunderbird profiles.ini found");
    return false;
  }
  Log("Checking " + ini + " for Thunderbird mail profiles...");
  // Read once into memory: a snapshot even while the client rewrites it.
  std::string text;
  ReadWholeFile(ini, text);
  const auto sections = ParseIni(text);
  const fs::path base_path = fs::path(base.Folder).lexically_normal();
  const fs::path home = fs::path(Home()).lexically_normal();
  bool found = false;
  // Sections are asked for by number, so a gap in the numbering does not end the search.
  for (int i = 0; i <= 9; ++i) {
    auto it = sections.find("Profile" + std::to_string(i));
    if (it == sections.end()) continue;
    auto get = [&](const char* key) {
      auto k = it->second.find(key);
      return k == it->second.end() ? std::string() : k->second;
    };
    const std::string name = get("name"), raw = get("path"), relative = get("isrelative");
    if (name.empty() || raw.empty()) continue;
    // Without an IsRelative entry the path decides for itself: one that does not start with "/" is
    // relative. With an entry, any value but "0" means relative.
    const bool is_relative = relative.empty() ? raw.front() != '/' : relative != "0";
    // Appending an absolute path replaces the base altogether, and ".." can lead out of it, so the
    // path is normalised here and then checked even when it claims to be relative.
    const fs::path path = (is_relative ? base_path / raw : fs::path(raw)).lexically_normal();
    struct stat st {};
    // A relative profile must stay inside its base folder. An absolute one must lie inside the
    // home folder or belong to the user the program runs as; outside home, a path that stat cannot
    // reach is refused.
    if (is_relative ? !IsInside(path, base_path)
                    : !IsInside(path, home) && !(::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid())) {
      Log("Profile directory \"" + path.string() + "\" lies outside " +
          (is_relative ? base.Folder : "the home folder") + "; passed over");
      continue;
    }
    const std::string dir = path.string();
    if (IsFile(dir + "/prefs.js")) {
      Log("Found Thunderbird profile \"" + name + "\" in " + dir);
      std::string full = base.Prefix + name;
      // Keeps profiles of different bases apart: a second "default" becomes, for example,
      // "Thunderbird\default (.thunderbird)".
      if (std::find(names.begin(), names.end(), full) != names.end()) full += " (" + LastComponent(base.Folder) + ")";
      names.push_back(full);
      dirs.push_back(dir);
      found = true;
    } else {
      Log("Profile directory \"" + dir + "\" contains no prefs.js");
    }
  }
  if (!found) Log("Found NO Thunderbird profiles.");
  return found;
}

std::vector<TMBoxProfile> GetMozillaProfiles() {
  std::vector<TMBoxProfile> out;
  std::vector<std::string> names, dirs;
  ReadMozillaRegistryProfiles(names, dirs);
  for (size_t i = 0; i < names.size() && i < dirs.size(); ++i) out.push_back({names[i], dirs[i], "Mozilla"});
  // Emptied so that the second loop does not add the registry's profiles again.
  names.clear();
  dirs.clear();
  for (const TProfileBase& base : GetProfileIniBases()) {
    if (!IsDir(base.Folder)) continue;
    ReadThunderbirdProfiles(base, names, dirs);
  }
  for (size_t i = 0; i < names.size() && i < dirs.size(); ++i)
    out.push_back({names[i], dirs[i], names[i].starts_with("SeaMonkey\\") ? "Mozilla" : "Thunderbird"});
  const std::string list = GetScanHost().DataPath() + "/netscapeprofiles.txt";
  // The list is a last resort, read only when no other source gave a profile. Each line is a
  // directory whose last component serves as the name; whether it exists is not checked here.
  if (out.empty() && IsFile(list)) {
    std::string text;
    ReadFileHead(list, kMaxSideFileBytes, text);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line = std::string(TrimBlanks(line));
      if (line.empty()) continue;
      out.push_back({LastComponent(line), WithoutTrailingSlashes(line), "Netscape"});
    }
  }
  return out;
}

// --- prefs.js --------------------------------------------------------------------

std::string FindPrefsJs(const std::string& dir) {
  if (IsFile(dir + "/prefs.js")) return dir + "/prefs.js";
  // prefs.js may also lie one level down, in a folder that ends in .slt. ListSubfolders sorts, so
  // with several such folders the first by name wins.
  for (const std::string& sub : ListSubfolders(dir, "*.slt"))
    if (IsFile(dir + "/" + sub + "/prefs.js")) return dir + "/" + sub + "/prefs.js";
  Log("Could not locate prefs.js file in \"" + dir + "\"!");
  return {};
}

bool ParsePrefLine(const std::string& line, std::string& key, std::string& value) {
  // Cuts a line such as user_pref("key", "value"); at its three marks. A number or boolean has no
  // quote after the comma, so such a line is refused. The value keeps its escapes, and on failure
  // key and value are left as they were.
  const size_t a = line.find("(\"");
  const size_t b = line.find("\", \"");
  const size_t c = line.find("\");");
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos || !(a < b && b < c))
    return false;
  key = line.substr(a + 2, b - a - 2);
  value = line.substr(b + 4, c - b - 4);
  return true;
}

std::vector<TServerInfo> ReadPrefsServers(const std::string& prefs_path) {
  // Servers are collected by their number: prefs.js is written sorted by
  // name, so "server10" comes before "server2".
  std::map<int, TServerInfo> servers;
  std::string text;
  ReadFileHead(prefs_path, kMaxSideFileBytes, text);
  std::istringstream in(text);
  std::string line;
  static const std::string kPrefix = "mail.server.server";
  while (std::getline(in, line)) {
    std::string key, value;
    if (!ParsePrefLine(line, key, value)) continue;
    const size_t at = LowerAscii(key).find(kPrefix);
    if (at == std::string::npos) continue;
    // From "mail.server.server12.name" this takes the digits "12", and a dot must follow. At most
    // nine digits are read, so the number fits an int; a tenth digit then stands where the dot
    // should be, and the key is given up.
    size_t p = at + kPrefix.size(), digits = 0;
    while (p + digits < key.size() && std::isdigit(static_cast<unsigned char>(key[p + digits])) && digits < 9)
      ++digits;
    if (digits == 0 || p + digits >= key.size() || key[p + digits] != '.') {
      Log("Giving up on server key: " + key);
      continue;
    }
    const int number = std::atoi(key.substr(p, digits).c_str());
    // The first key of a server creates its entry, and later keys with the same number fill in the
    // rest, in whatever order they come.
    TServerInfo& s = servers[number];
    s.Number = number;
    const std::string attr = LowerAscii(key.substr(p + digits + 1));
    // Paths and the name are unescaped, while host, user and type are taken as written. For
    // deferred_to_account the presence of the key is enough; its value is not looked at.
    if (attr == "directory")
      s.Directory = UnescapePref(value);
    else if (attr == "directory-rel")
      s.DirectoryRel = UnescapePref(value);
    else if (attr == "name")
      s.Name = UnescapePref(value);
    else if (attr == "hostname")
      s.HostName = value;
    else if (attr == "username")
      s.UserName = value;
    else if (attr == "type")
      s.Type = value;
    else if (attr == "deferred_to_account")
      s.Deferred = true;
  }
  std::vector<TServerInfo> out;
  // The map runs by rising number, so server2 comes out before server10.
  for (auto& [n, s] : servers) out.push_back(std::move(s));
  return out;
}

// --- mail folders ----------------------------------------------------------------

std::vector<std::string> ListSubfolders(const std::string& folder, const std::string& mask) {
  std::vector<std::string> paths;
  FindFilesInFolder(folder, paths, true, false, false, mask, false);
  // Sorted so that callers see the same order on each run. The result holds bare names, which the
  // caller has to join to the folder again.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const std::string& p : paths) out.push_back(LastComponent(p));
  return out;
}

// Judges by the name alone and ignores case. Only the last extension counts, and a name without a
// dot, such as "Inbox", may be a mailbox.
bool IsNonMailFile(const std::string& path) {
  static const char* const kExt[] = {".RDF", ".JAR", ".CSS", ".MAB", ".DB",   ".TXT", ".DAT", ".LOCK", ".BAK",
                                     ".JS",  ".TBL", ".S",   ".W",   ".JPG", ".HTML", ".GIF", ".MSF"};
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t slash = upper.rfind('/');
  // Keeps the slash at the end, so "/CACHE/" is also found when the cache is the file's own
  // folder. The slash in front keeps a folder like "MyCache" from matching.
  const std::string folder = slash == std::string::npos ? std::string() : upper.substr(0, slash + 1);
  if (folder.find("/CACHE/") != std::string::npos || folder.find("/CACHE.TRASH/") != std::string::npos) return true;
  const std::string name = slash == std::string::npos ? upper : upper.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* e) { return ext == e; });
}

bool LooksLikeMBox(const std::string& path) {
  std::string head;
  // Only regular files, never blocking on a FIFO; blank lines before the
  // first line are passed over as the reader passes over them.
  if (!ReadFileHead(path, kMaxLeadingBlankBytes + 5, head)) return false;
  // Skips the blanks and then goes back to the start of the line it stopped in, because "From "
  // has to begin its line: "\n\nFrom a" passes, but "\n From a" gives " From" and does not.
  size_t start = 0;
  while (start < head.size() && IsMBoxBlank(head[start])) ++start;
  if (start == head.size()) return true;  // empty, or blank lines only
  while (start > 0 && head[start - 1] != '\n') --start;
  head = head.substr(start, 5);
  if (head.size() < 5) return false;
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return head == "FROM ";
}

namespace {

// Returns the number of mailboxes found in dir and below, adding them to the list. In tree mode
// each folder is entered before its contents, so parents stand ahead of their children.
int FindMailFoldersIn(const std::string& dir, TFolderList& list, bool tree_mode, const std::string& parent_name,
                      const std::string& profile_name, int level, int depth, TVisitedFolders& visited) {
  // A folder met a second time counts as empty, so no folder is searched twice within one call.
  if (!IsDir(dir) || depth > kMaxFolderDepth || !visited.FirstVisit(dir)) return 0;
  std::vector<std::string> entries;
  FindFilesInFolder(dir, entries, true, true, false, "*.*", true);
  std::sort(entries.begin(), entries.end());
  // Mail clients of this family keep the subfolders of "Inbox" in "Inbox.sbd" beside it. Without
  // the ending, the folder and the mailbox file share one name.
  auto short_name = [](const std::string& path) {
    std::string s = LastComponent(path);
    const size_t sbd = LowerAscii(s).find(".sbd");
    if (sbd != std::string::npos) s.erase(sbd, 4);
    return s;
  };
  int count = 0;
  // Files wait until the subfolders are done, so that the check for an existing entry further down
  // already sees the folders.
  std::vector<std::string> files;
  for (const std::string& e : entries) {
    if (!IsDir(e)) {
      files.push_back(e);
      continue;
    }
    struct stat lst {};
    // IsDir follows links, so a link to a folder comes this far and only lstat can tell it apart.
    if (::lstat(e.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) continue;  // no walking through links
    const std::string s = short_name(e);
    const std::string full = parent_name.empty() ? s : parent_name + "\\" + s;
    if (tree_mode) list.AddFolder(e, s, full, level, profile_name);
    const int n = FindMailFoldersIn(e, list, tree_mode, full, profile_name, level + 1, depth + 1, visited);
    count += n;
    // With a count of 0 the call below has left no entries of its own, so the last one in the list
    // is this folder.
    if (tree_mode && n == 0) list.DeleteLast();
  }
  for (const std::string& f : files) {
    if (IsNonMailFile(f) || !LooksLikeMBox(f)) continue;
    const std::string s = LastComponent(f);
    const std::string full = parent_name.empty() ? s : parent_name + "\\" + s;
    // In tree mode "Inbox.sbd" may already have entered "Inbox", so the mailbox file gets no
    // second entry. It still counts, or the folder above would be removed as empty.
    if (!tree_mode || !list.FindFolder(profile_name, full)) list.AddFolder(f, s, full, level, profile_name);
    ++count;
  }
  return count;
}

}  // namespace

int FindMailFolders(const std::string& dir, TFolderList& list, bool tree_mode, const std::string& parent_name,
                    const std::string& profile_name, int level, int depth) {
  // Starts empty on each call, so a folder searched for one server can be found again for another.
  TVisitedFolders visited;
  return FindMailFoldersIn(dir, list, tree_mode, parent_name, profile_name, level, depth, visited);
}

// A null pointer means that the profiles are looked up here; an empty vector means that there are
// none to search. The vector is only read during the call.
std::unique_ptr<TFolderList> GetNetscapeFolderList(bool tree_mode, const std::vector<TMBoxProfile>* given) {
  auto list = std::make_unique<TFolderList>();
  std::vector<TMBoxProfile> found;
  if (!given) {
    found = GetMozillaProfiles();
    given = &found;
  }
  if (given->empty()) Log("Found NO Mozilla profiles");
  for (const TMBoxProfile& p : *given) {
    Log("Searching " + p.Client + " profile \"" + p.Name + "\" in directory " + p.Directory +
        " for email identities.");
    // Levels in tree mode: the profile is 0, its identities 1 and the mail folders start at 2.
    if (tree_mode) list->AddFolder(p.Directory, p.Name, p.Name, 0, "");
    bool has_identities = false;
    const std::string prefs = FindPrefsJs(p.Directory);
    if (!prefs.empty()) {
      // Counts the servers for the log only; it is not the number that prefs.js gives them.
      int i = 0;
      for (const TServerInfo& s : ReadPrefsServers(prefs)) {
        ++i;
        // A deferred server delivers into another account's folders, so it has none of its own to
        // search.
        if (s.Deferred) {
          Log("Skipping deferred server \"" + s.Name + "\"");
          continue;
        }
        Log("Server " + std::to_string(i) + ": \"" + s.Name + "\", \"" + s.UserName + "\", \"" + s.HostName +
            "\", \"" + s.Type + "\", \"" + s.Directory + "\"");
        if (s.Type == "nntp" || s.Type == "rss") continue;
        std::string dir = s.Directory;
        // "[ProfD]" is seven characters long, so "[ProfD]Mail/x" becomes "Mail/x" below the
        // profile. If the result leaves the profile, dir stays as it was and the test below passes
        // over the server.
        if (!IsDir(dir) && s.DirectoryRel.starts_with("[ProfD]")) {
          // The profile was moved: its folder relative to the profile.
          const fs::path rel = (fs::path(p.Directory) / s.DirectoryRel.substr(7)).lexically_normal();
          if (IsInside(rel, fs::path(p.Directory).lexically_normal())) dir = rel.string();
        }
        if (!IsDir(dir)) {
          Log("Cannot access directory \"" + s.Directory + "\"");
          continue;
        }
        // The first of name, host and user that is not empty labels the identity in the tree and
        // in the folder names below it.
        const std::string identity = !s.Name.empty()       ? s.Name
                                     : !s.HostName.empty() ? s.HostName
                                     : !s.UserName.empty() ? s.UserName
                                                           : "mail";
        Log("Searching " + p.Client + " email identity \"" + identity + "\" in directory " + dir +
            " for mail folders.");
        if (tree_mode) list->AddFolder(dir, identity, identity, 1, "");
        const int n = FindMailFolders(dir, *list, tree_mode, identity, p.Name, 2);
        Log("Found " + std::to_string(n) + " possibly non-empty mail folder(s).");
        if (n > 0)
          has_identities = true;
        else if (tree_mode)
          list->DeleteLast();
      }
    }
    // Reached when prefs.js is missing, names no usable server, or leads only to folders without
    // mailboxes. The search starts at level 1, as there is no identity in between, and the
    // profile's own entry stays even if nothing is found.
    if (!has_identities) {
      Log("Found NO identities in prefs.js, trying folder search...");
      FindMailFolders(p.Directory, *list, tree_mode, "", p.Name, 1);
    }
  }
  return list;
}

}  // namespace j8
