/*
 * Turns a file name's extension into a readable type text by way of the shared MIME database,
 * which is loaded on first use. GetFileTypeName first looks in a per-extension cache; on a miss it
 * asks MimeTypeComment, which maps the extension to a MIME type and that type to its English
 * comment, and then stores the finished text. One mutex guards the database and both lists, and
 * since it isn't recursive, GetFileTypeName releases it before it calls MimeTypeComment.
 */
#include "scan/file_type_names.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/file_utils.h"
#include "base/str_utils.h"
#include "base/word_list.h"

namespace j8 {

namespace {

// Lists the folders in order of precedence: the user's data folder first, then the system's. A
// variable that is set but empty counts as unset, and with neither XDG_DATA_HOME nor HOME the
// user's folder is left out.
std::vector<std::string> MimeFolders() {
  std::vector<std::string> out;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    out.push_back(std::string(home) + "/mime/");
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    out.push_back(std::string(h) + "/.local/share/mime/");
  }
  std::string dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) dirs = d;
  std::stringstream ss(dirs);
  for (std::string dir; std::getline(ss, dir, ':');)
    if (!dir.empty()) out.push_back(dir + "/mime/");
  return out;
}

// Makes one pass over the text, so what an entity decodes to isn't decoded again: "&amp;lt;" gives
// "&lt;". Other entities and a lone "&" are copied as they stand.
std::string DecodeXmlText(const std::string& s) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& [name, c] : kEntities) {
        const size_t n = std::char_traits<char>::length(name);
        if (s.compare(i, n, name) == 0) {
          out += c;
          i += n;
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// The MIME database: extension -> type (the highest weight wins, the first
// folder on equal weights), and each type's English comment, read on demand.
class TMimeDatabase {
 public:
  TMimeDatabase() : folders_(MimeFolders()) {
    for (const std::string& folder : folders_) LoadGlobs(folder + "globs2");
  }

  std::string TypeOfExtension(const std::string& ext) const {
    auto it = types_.find(ext);
    return it == types_.end() ? std::string() : it->second.type;
  }

  std::string Comment(const std::string& type) {
    auto it = comments_.find(type);
    if (it != comments_.end()) return it->second;
    std::string comment;
    for (const std::string& folder : folders_) {
      if (ReadComment(folder + type + ".xml", comment)) break;
    }
    // An empty comment is stored too, so a type without one doesn't have its files searched again.
    comments_[type] = comment;
    return comment;
  }

 private:
  struct Entry {
    std::string type;
    int weight = -1;
  };

  void LoadGlobs(const std::string& file) {
    std::ifstream in(file);
    // The best entry is picked within this file first; weights from different folders aren't
    // compared.
    std::map<std::string, Entry> here;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // weight:type:glob[:flags]
      const size_t a = line.find(':');
      // For "50:text/plain:*.txt", a is 2 and b is 13, so the type is the 10 characters from 3 and
      // the extension becomes ".txt".
      const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const size_t c = line.find(':', b + 1);
      const std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      // Only plain "*.ext" globs name an extension.
      if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.' ||
          glob.find_first_of("*?[", 1) != std::string::npos)
        continue;
      const std::string ext = LowerAscii(glob.substr(1));
      const int weight = std::atoi(line.substr(0, a).c_str());
      Entry& e = here[ext];
      // Strictly greater keeps the first line on equal weights; Entry starts at -1 so that a
      // weight of 0 is still taken.
      if (weight > e.weight) e = {line.substr(a + 1, b - a - 1), weight};
    }
    // Earlier folders take precedence over later ones.
    for (auto& [ext, e] : here) types_.emplace(ext, e);
  }

  static bool ReadComment(const std::string& file, std::string& comment) {
    std::string text;
    if (!ReadWholeFile(file, text)) return false;
    // The first <comment> without attributes is the English one.
    const size_t start = text.find("<comment>");
    if (start == std::string::npos) return false;
    // 9 is the length of "<comment>".
    const size_t from = start + 9;
    const size_t end = text.find("</comment>", from);
    if (end == std::string::npos) return false;
    comment = DecodeXmlText(text.substr(from, end - from));
    return true;
  }

  std::vector<std::string> folders_;
  std::map<std::string, Entry> types_;
  std::map<std::string, std::string> comments_;
};

struct TTypeNameCache {
  std::mutex mutex;
  std::unique_ptr<TMimeDatabase> db;
  // Sorted extensions; data word = index of the answer in `answers`.
  std::unique_ptr<TSFWordList> extensions;
  // Its positions are stored in `extensions`, so entries must stay where Add put them and both
  // lists must be freed together.
  std::unique_ptr<TSFWordList> answers;
  bool folder_known = false;
  std::string folder_name;

  TMimeDatabase& Db() {
    if (!db) db = std::make_unique<TMimeDatabase>();
    return *db;
  }
  void MakeLists() {
    if (extensions) return;
    extensions = std::make_unique<TSFWordList>();
    extensions->Sorted = true;
    extensions->SetIndexCapacity(1024);
    extensions->SetBulkSize(65536);
    answers = std::make_unique<TSFWordList>();
    answers->SetIndexCapacity(1024);
    answers->SetBulkSize(65536);
  }
};

TTypeNameCache& Cache() {
  static TTypeNameCache cache;
  return cache;
}

}  // namespace

// The dot must come after the last slash: "/a.d/readme" gives "", "/x/b.TAR.GZ" gives ".gz" and
// "/x/.profile" gives ".profile".
std::string FileExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return LowerAscii(path.substr(dot));
}

std::string MimeTypeComment(const std::string& ext) {
  TTypeNameCache& c = Cache();
  std::lock_guard lock(c.mutex);
  const std::string type = c.Db().TypeOfExtension(ext);
  return type.empty() ? std::string() : c.Db().Comment(type);
}

std::string GetFileTypeName(const std::string& path, bool is_folder) {
  TTypeNameCache& c = Cache();
  if (is_folder) {
    std::lock_guard lock(c.mutex);
    if (!c.folder_known) {
      c.folder_name = c.Db().Comment("inode/directory");
      if (c.folder_name.empty()) c.folder_name = "folder";
      c.folder_known = true;
    }
    return c.folder_name;
  }
  const std::string ext = FileExtension(path);
  {
    std::lock_guard lock(c.mutex);
    c.MakeLists();
    int32_t index = 0;
    if (c.extensions->Find(ext.c_str(), index))
      return c.answers->GetWord(static_cast<int32_t>(c.extensions->GetData(index)));
  }
  std::string t = ext.empty() ? std::string() : MimeTypeComment(ext);
  if (!ext.empty()) t = t.empty() ? ext : t + ", " + ext;
  if (t.empty() || t == "File") t = "Unknown";
  std::lock_guard lock(c.mutex);
  c.MakeLists();
  int32_t index = 0;
  // Looks again because another thread may have added the extension while the lock was released; a
  // second Add would store a duplicate.
  if (!c.extensions->Find(ext.c_str(), index)) {
    const int32_t answer = c.answers->Add(t.c_str());
    const int32_t at = c.extensions->Add(ext.c_str());
    c.extensions->SetData(at, static_cast<uint32_t>(answer));
  }
  return t;
}

// After this, MakeLists builds empty lists at the next file query, and the folder's name is looked
// up again.
void FreeTypeNameCaches() {
  TTypeNameCache& c = Cache();
  std::lock_guard lock(c.mutex);
  c.extensions.reset();
  c.answers.reset();
  c.folder_known = false;
  c.folder_name.clear();
}

void ReloadMimeDatabaseForTesting() {
  // Called before the lock is taken here, since it locks the same mutex.
  FreeTypeNameCaches();
  TTypeNameCache& c = Cache();
  std::lock_guard lock(c.mutex);
  c.db.reset();
}

}  // namespace j8
