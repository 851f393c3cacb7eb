/*
 * Serves Notes databases kept as text files through the backend, database and note interfaces. The
 * backend hands out databases rooted at its folder; opening one resolves the path, reads the whole
 * file and parses it into a snapshot in memory, from which reads are answered. A change does not
 * edit that snapshot: it reads the file afresh, applies the edit, replaces the file and only then
 * adopts the result. One lock shared by the process covers the loading of a file, the whole of a
 * change and the client log. A database must be opened before it can be changed.
 */
#include "lotus/notes_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/str_utils.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// The limit is inclusive: a file of exactly 67108864 bytes is still read.
constexpr int64_t kMaxFixtureFileBytes = 64LL * 1024 * 1024;

// Type decides which vector holds the value: the text types use Texts, the number and time types
// use Numbers, and the other vector stays empty.
struct TFixtureItem {
  int Type = kNotesTypeText;
  // Kept beside Type because "number" and "numberrange" share one Type; WriteDb writes this word
  // back, so the file keeps the difference. ParseItem lower-cases it.
  std::string Spelled;  // the type word as written
  std::vector<std::string> Texts;
  std::vector<double> Numbers;
};

// Items is a vector of pairs and not a map, so a rewritten file keeps the order of its items and
// may hold the same name twice.
struct TFixtureNote {
  uint32_t NoteId = 0;
  std::string Unid, Summary;
  std::vector<std::string> Views;
  std::vector<std::pair<std::string, TFixtureItem>> Items;
  std::vector<std::pair<std::string, std::string>> Attachments;

  // Names compare without regard to case and the first match wins. The pointer leads into Items,
  // so adding or erasing an item makes it invalid.
  TFixtureItem* Find(const std::string& name) {
    for (auto& [n, item] : Items)
      if (LowerAscii(n) == LowerAscii(name)) return &item;
    return nullptr;
  }
};

// Views holds just the names from "view" lines. Which notes a view lists is kept in the notes
// themselves, so the two need not agree.
struct TFixtureDb {
  std::vector<std::string> Views;
  std::vector<TFixtureNote> Notes;
};

// Serialises reads and writes of the fixture files across threads.
std::mutex& FileLock() {
  // Made at the first call, which the language guards against racing threads.
  static std::mutex lock;
  return lock;
}

// A backslash before any character other than n or t yields that character, which is how a doubled
// backslash becomes a single one. A lone backslash at the end of the value is kept as it is.
std::string Unescape(std::string_view v, bool crlf) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char c = v[++i];
      if (c == 'n')
        out += crlf ? "\r\n" : "\n";
      else if (c == 't')
        out += '\t';
      else
        out += c;
    } else {
      out += v[i];
    }
  }
  return out;
}

// CR LF and a bare LF are both written as "\n". The file does not tell them apart; the crlf flag
// given to Unescape decides which one comes back.
std::string Escape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') {
      out += "\\n";
      // Steps over the LF of the pair, which would otherwise be written as a second break.
      ++i;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Gives one part more than there are bars, each trimmed: "1 | 2" gives "1" and "2", "a||b" has an
// empty middle part, and an empty value gives one empty part, not none.
std::vector<std::string> SplitBar(std::string_view v) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t bar = v.find('|', start);
    out.emplace_back(TrimBlanks(v.substr(start, bar == std::string_view::npos ? v.npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// Writes the form that ParseYMDDateTime reads back in ParseItem, down to whole seconds. A time
// that cannot be decoded gives an empty string.
std::string FormatTime(TDateTime t) {
  TDateTimeParts p;
  if (!DecodeDateTime(t, p)) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

// Fifteen significant digits keep short decimals short: 0.1 is written as 0.1, where seventeen
// digits would give 0.10000000000000001.
std::string FormatNumber(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// The type word ends at the first colon, so "time: 2026-11-30 09:15:00" keeps the colons of the
// clock in its value. Without a colon the whole value is text, and an unknown type word gives a
// text item of what follows the colon.
TFixtureItem ParseItem(std::string_view value) {
  TFixtureItem item;
  const size_t colon = value.find(':');
  const std::string type = colon == value.npos ? "text" : LowerAscii(TrimBlanks(value.substr(0, colon)));
  const std::string_view rest = colon == value.npos ? value : TrimBlanks(value.substr(colon + 1));
  item.Spelled = type;
  // The way out for values that do not parse. It takes the value from before the split, so
  // "number: 1|x" becomes the single text "1|x"; Numbers is cleared because the 1 was already
  // stored.
  auto as_text = [&] {
    item.Type = kNotesTypeText;
    item.Spelled = "text";
    item.Texts = {Unescape(rest, false)};
    item.Numbers.clear();
  };
  if (type == "richtext") {
    item.Type = kNotesTypeRichText;
    item.Texts = {Unescape(rest, true)};
  } else if (type == "textlist") {
    item.Type = kNotesTypeTextList;
    for (const std::string& t : SplitBar(rest)) item.Texts.push_back(Unescape(t, false));
  } else if (type == "number" || type == "numberrange") {
    item.Type = kNotesTypeNumberRange;
    for (const std::string& t : SplitBar(rest)) {
      double d = 0;
      // One unreadable entry turns the whole item into text. The comma runs the fallback first and
      // then returns the changed item.
      if (!TryStrToFloat(t, d)) return as_text(), item;
      item.Numbers.push_back(d);
    }
  } else if (type == "time" || type == "timerange") {
    item.Type = type == "time" ? kNotesTypeTime : kNotesTypeTimeRange;
    for (const std::string& t : SplitBar(rest)) {
      TDateTime d = 0;
      if (!ParseYMDDateTime(t, d)) return as_text(), item;
      item.Numbers.push_back(d);
    }
  } else {
    as_text();
  }
  return item;
}

// The display form, joined with "; ", so the numbers 1, 2 and 3 give "1; 2; 3". WriteDb does its
// own joining with bars, because this form could not be split again by ParseItem.
std::string ItemValueText(const TFixtureItem& item) {
  switch (item.Type) {
    case kNotesTypeTime:
    case kNotesTypeTimeRange: {
      std::string out;
      for (double d : item.Numbers) out += (out.empty() ? "" : "; ") + FormatTime(d);
      return out;
    }
    case kNotesTypeNumberRange: {
      std::string out;
      for (double d : item.Numbers) out += (out.empty() ? "" : "; ") + FormatNumber(d);
      return out;
    }
    default: {
      std::string out;
      for (const std::string& t : item.Texts) out += (out.empty() ? "" : "; ") + t;
      return out;
    }
  }
}

// Makes 32 hex digits, the id in the last eight: note 123 gets 24 zeros followed by 0000007B.
std::string UnidOf(uint32_t note_id) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%024X%08X", 0u, note_id);
  return buf;
}

// Goes line by line with `note` as the current note, to which the lines after a "note" line
// belong. Entries are appended to db, so callers pass an empty one.
void ParseDb(const std::string& text, TFixtureDb& db) {
  std::istringstream in(text);
  std::string line;
  TFixtureNote* note = nullptr;
  while (std::getline(in, line)) {
    // getline cuts at LF only and leaves the CR of a CR LF file on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view l = TrimBlanks(line);
    if (l.empty() || l[0] == '#') continue;
    // Only the first "=" separates, so "summary = $106=2048" keeps "$106=2048" as its value.
    const size_t eq = l.find('=');
    if (eq == l.npos) continue;
    const std::string name(TrimBlanks(l.substr(0, eq)));
    const std::string_view value = TrimBlanks(l.substr(eq + 1));
    if (name == "view") {
      db.Views.emplace_back(value);
    } else if (name == "note") {
      db.Notes.emplace_back();
      // Growing the vector may move the notes, which is why the pointer is taken anew right after
      // each addition and never kept across one.
      note = &db.Notes.back();
      // The view is not null-terminated, so it is copied for strtoul. A value that is no number
      // gives the id 0.
      note->NoteId = static_cast<uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 10));
    } else if (!note) {
      // Apart from "view", an entry before the first note has nothing to belong to and is dropped.
      continue;
    } else if (name == "unid") {
      note->Unid = std::string(value);
    } else if (name == "in") {
      note->Views.emplace_back(value);
    } else if (name == "summary") {
      note->Summary = Unescape(value, true);
    } else if (name.rfind("item ", 0) == 0) {
      // The prefix includes its blank, so five characters are cut: "item Subject" leaves
      // "Subject".
      note->Items.emplace_back(std::string(TrimBlanks(std::string_view(name).substr(5))), ParseItem(value));
    } else if (name.rfind("attachment ", 0) == 0) {
      note->Attachments.emplace_back(std::string(TrimBlanks(std::string_view(name).substr(11))),
                                     Unescape(value, false));
    }
  }
  // Has to wait for the end of the input, since a "unid" line may come anywhere within its note.
  for (TFixtureNote& n : db.Notes)
    if (n.Unid.empty()) n.Unid = UnidOf(n.NoteId);
}

// Writes what ParseDb reads. The unid is written for each note, so one that was derived from the
// note id becomes a stored one with the first change.
std::string WriteDb(const TFixtureDb& db) {
  std::string out = "# Notes fixture database\n";
  for (const std::string& v : db.Views) out += "view = " + v + "\n";
  for (const TFixtureNote& n : db.Notes) {
    out += "\nnote = " + std::to_string(n.NoteId) + "\nunid = " + n.Unid + "\n";
    for (const std::string& v : n.Views) out += "in = " + v + "\n";
    if (!n.Summary.empty()) out += "summary = " + Escape(n.Summary) + "\n";
    for (const auto& [name, item] : n.Items) {
      std::string value;
      if (item.Type == kNotesTypeTime || item.Type == kNotesTypeTimeRange) {
        for (double d : item.Numbers) value += (value.empty() ? "" : "|") + FormatTime(d);
      } else if (item.Type == kNotesTypeNumberRange) {
        for (double d : item.Numbers) value += (value.empty() ? "" : "|") + FormatNumber(d);
      } else {
        for (const std::string& t : item.Texts) value += (value.empty() ? "" : "|") + Escape(t);
      }
      // Uses the spelled word and not Type, so an item read as "number" is not turned into
      // "numberrange".
      out += "item " + name + " = " + item.Spelled + ": " + value + "\n";
    }
    for (const auto& [name, content] : n.Attachments) out += "attachment " + name + " = " + Escape(content) + "\n";
  }
  return out;
}

// The fixture file of a database path inside `root`; "" when the path
// leaves the folder or names a server.
std::string ResolveFile(const std::string& root, const std::string& server, const std::string& file) {
  // An empty name would resolve to the root folder itself; ListDatabaseFiles passes "." when it
  // means that.
  if (!server.empty() || file.empty()) return "";
  std::string rel = file;
  for (char& c : rel)
    if (c == '\\') c = '/';
  fs::path p(rel);
  if (p.is_absolute()) {
    std::error_code ec;
    // Both paths are made canonical before they are compared, so links and ".." parts are resolved
    // first. The weak form also accepts a file that does not exist yet.
    const fs::path r = fs::weakly_canonical(root, ec);
    const fs::path q = fs::weakly_canonical(p, ec);
    // The closing slash keeps a sibling out: with the root /data/notes, the path
    // /data/notes2/x.nsf does not match.
    const std::string rs = r.string() + "/";
    if (q.string().rfind(rs, 0) != 0) return "";
    return q.string();
  }
  // Whole path parts are compared, so "mail/../x.nsf" is refused while a name such as "a..b.nsf"
  // passes.
  for (const auto& part : p)
    if (part == "..") return "";
  return (fs::path(root) / p).string();
}

// Reads a regular file of at most the fixture limit without blocking on
// FIFOs or devices.
bool ReadRegularFile(const std::string& path, std::string& text, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return why = "cannot be opened", false;
  struct stat st {};
  // Type and size are asked of the open descriptor, so they describe the very file that is read
  // even when the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return why = "is not a regular file", false;
  }
  if (st.st_size > kMaxFixtureFileBytes) {
    ::close(fd);
    return why = "is larger than 64 MiB", false;
  }
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it goes on until the buffer is full.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Drops the unfilled tail when the file became shorter after its size was taken.
  text.resize(got);
  return true;
}

// Holds its own copy of the note, so it stays usable after the database is closed or changed, but
// it does not see later changes.
class TFixtureNote_ : public INotesNote {
 public:
  explicit TFixtureNote_(TFixtureNote note) : n_(std::move(note)) {}
  uint32_t NoteId() override { return n_.NoteId; }
  std::string Unid() override { return n_.Unid; }
  bool HasItem(const std::string& name) override { return !name.empty() && n_.Find(name) != nullptr; }
  int ItemType(const std::string& name) override {
    const TFixtureItem* i = n_.Find(name);
    return i ? i->Type : 0;
  }
  std::string ItemText(const std::string& name) override {
    const TFixtureItem* i = n_.Find(name);
    return i ? ItemValueText(*i) : "";
  }
  // The text types give their parts one by one; numbers and times come back as a single joined
  // entry, so 1|2|3 gives the one string "1; 2; 3".
  std::vector<std::string> ItemTextList(const std::string& name) override {
    const TFixtureItem* i = n_.Find(name);
    if (!i) return {};
    if (i->Type == kNotesTypeText || i->Type == kNotesTypeTextList || i->Type == kNotesTypeRichText)
      return i->Texts;
    return {ItemValueText(*i)};
  }
  // Answers the first number of a number item. A text item is not converted: the text "5" gives 0,
  // the same as a missing item.
  double ItemNumber(const std::string& name) override {
    const TFixtureItem* i = n_.Find(name);
    if (!i || i->Type != kNotesTypeNumberRange || i->Numbers.empty()) return 0;
    return i->Numbers[0];
  }
  TDateTime ItemTime(const std::string& name) override {
    const TFixtureItem* i = n_.Find(name);
    if (!i || (i->Type != kNotesTypeTime && i->Type != kNotesTypeTimeRange) || i->Numbers.empty()) return 0;
    return i->Numbers[0];
  }
  // Three outcomes: an unknown number throws, a known one whose item is missing gives false and
  // leaves `text` as it was, and otherwise the item's text is handed out.
  bool MailField(int number, std::string& text) override {
    static const std::map<int, std::string> names = {
        {0, "SendTo"}, {1, "CopyTo"}, {2, "From"}, {3, "Subject"}, {13, "BlindCopyTo"}};
    const auto it = names.find(number);
    if (it == names.end()) throw ENotesError("unknown mail field " + std::to_string(number));
    if (!HasItem(it->second)) return false;
    text = ItemText(it->second);
    return true;
  }
  bool AttachmentInfo(int index, TNotesAttachmentInfo& info) override {
    if (index < 0 || static_cast<size_t>(index) >= n_.Attachments.size()) return false;
    info.FileName = n_.Attachments[static_cast<size_t>(index)].first;
    // The size of the unescaped content, so a "\n" in the file counts as one byte.
    info.Size = static_cast<int64_t>(n_.Attachments[static_cast<size_t>(index)].second.size());
    return true;
  }
  bool ExtractAttachment(int index, const std::string& path) override {
    if (index < 0 || static_cast<size_t>(index) >= n_.Attachments.size()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << n_.Attachments[static_cast<size_t>(index)].second;
    // A failed open or write leaves the stream in its failed state, so this one test after the
    // flush covers them all.
    return static_cast<bool>(out.flush());
  }

 private:
  TFixtureNote n_;
};

// db_ is as old as the last Open or change made through this object; what another object writes to
// the same file shows up only after one of the two.
class TFixtureDatabase : public INotesDatabase {
 public:
  explicit TFixtureDatabase(std::string root) : root_(std::move(root)) {}

  void Open(const std::string& server, const std::string& file) override {
    // Closing first means that an Open that throws leaves the object closed and empty, not showing
    // the earlier database.
    Close();
    const std::string path = ResolveFile(root_, server, file);
    if (path.empty())
      throw ENotesError("database " + (server.empty() ? file : server + "!" + file) + " cannot be reached");
    std::string text, why;
    {
      // Held over both the read and the stat, so no change in this process can replace the file
      // between them and the time belongs to the text.
      std::lock_guard<std::mutex> hold(FileLock());
      if (!ReadRegularFile(path, text, why)) throw ENotesError("database " + file + " " + why);
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0)
        modified_ = UnixNanosToLocalDateTime(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                                             st.st_mtim.tv_nsec);
    }
    db_ = TFixtureDb();
    ParseDb(text, db_);
    path_ = path;
    open_ = true;
  }
  void Close() override {
    open_ = false;
    db_ = TFixtureDb();
  }
  bool IsOpen() override { return open_; }
  // The time noted by Open, not a fresh look at the file.
  TDateTime DataModified() override { return modified_; }
  std::vector<std::string> Views() override { return open_ ? db_.Views : std::vector<std::string>{}; }
  // Unlike item names, view names must match in case. A closed database has no notes and so gives
  // an empty list.
  std::vector<TNotesViewEntry> ViewEntries(const std::string& view) override {
    std::vector<TNotesViewEntry> out;
    for (const TFixtureNote& n : db_.Notes)
      for (const std::string& v : n.Views)
        if (v == view) out.push_back({n.NoteId, n.Summary});
    return out;
  }
  std::unique_ptr<INotesNote> OpenNote(uint32_t note_id) override {
    for (const TFixtureNote& n : db_.Notes)
      if (n.NoteId == note_id) return std::make_unique<TFixtureNote_>(n);
    return nullptr;
  }
  std::unique_ptr<INotesNote> OpenNoteByUnid(const std::string& unid) override {
    for (const TFixtureNote& n : db_.Notes)
      if (LowerAscii(n.Unid) == LowerAscii(unid)) return std::make_unique<TFixtureNote_>(n);
    return nullptr;
  }
  void DeleteNote(uint32_t note_id) override {
    // The edit answers false when the note is missing, which makes Change throw before anything is
    // written. Returning right after the erase also keeps the loop off an iterator that is no
    // longer valid.
    Change([&](TFixtureDb& db) {
      for (auto it = db.Notes.begin(); it != db.Notes.end(); ++it)
        if (it->NoteId == note_id) return db.Notes.erase(it), true;
      return false;
    });
  }
  void ReplaceItemText(const std::string& unid, const std::string& item, const std::string& value) override {
    ChangeItem(unid, item, [&](TFixtureItem& i) {
      // Starts from a blank item so that nothing of the old type or values remains.
      i = TFixtureItem();
      i.Spelled = "text";
      i.Texts = {value};
    });
  }
  void ReplaceItemNumber(const std::string& unid, const std::string& item, double value) override {
    ChangeItem(unid, item, [&](TFixtureItem& i) {
      i = TFixtureItem();
      i.Type = kNotesTypeNumberRange;
      // The word must be set along with Type: with an empty one the file would say ": 5", which
      // ParseItem reads back as text.
      i.Spelled = "number";
      i.Numbers = {value};
    });
  }
  void ReplaceItemTime(const std::string& unid, const std::string& item, TDateTime value) override {
    ChangeItem(unid, item, [&](TFixtureItem& i) {
      i = TFixtureItem();
      i.Type = kNotesTypeTime;
      i.Spelled = "time";
      i.Numbers = {value};
    });
  }
  // Removing an item the note does not have counts as success and still rewrites the file; a
  // missing note throws.
  void RemoveItem(const std::string& unid, const std::string& item) override {
    Change([&](TFixtureDb& db) {
      TFixtureNote* n = FindUnid(db, unid);
      if (!n) return false;
      for (auto it = n->Items.begin(); it != n->Items.end(); ++it)
        if (LowerAscii(it->first) == LowerAscii(item)) {
          n->Items.erase(it);
          // The erase made the iterator invalid, so the loop has to end here. Only the first item
          // of that name goes.
          break;
        }
      return true;
    });
  }

 private:
  static TFixtureNote* FindUnid(TFixtureDb& db, const std::string& unid) {
    for (TFixtureNote& n : db.Notes)
      if (LowerAscii(n.Unid) == LowerAscii(unid)) return &n;
    return nullptr;
  }
  // Creates the item at the end of the note when it is missing, named as the caller spells it; an
  // existing item keeps its own spelling.
  template <class F>
  void ChangeItem(const std::string& unid, const std::string& item, F set) {
    Change([&](TFixtureDb& db) {
      TFixtureNote* n = FindUnid(db, unid);
      if (!n) return false;
      TFixtureItem* i = n->Find(item);
      if (!i) {
        n->Items.emplace_back(item, TFixtureItem());
        // Taken after the addition, which may move the items.
        i = &n->Items.back().second;
      }
      set(*i);
      return true;
    });
  }
  // Reads the file afresh, changes it and replaces it atomically.
  template <class F>
  void Change(F change) {
    if (!open_) throw ENotesError("the database is not open");
    // Held from the read to the rename, so two changes in this process cannot overwrite each
    // other's result.
    std::lock_guard<std::mutex> hold(FileLock());
    std::string text, why;
    if (!ReadRegularFile(path_, text, why)) throw ENotesError("database " + path_ + " " + why);
    // The edit works on a separate copy; a throw further down leaves db_ as it was.
    TFixtureDb db;
    ParseDb(text, db);
    if (!change(db)) throw ENotesError("the note is not in the database");
    // Beside the target, so the rename stays within one folder and readers find either the old
    // file or the new one, never half of one.
    const std::string tmp = path_ + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << WriteDb(db);
      if (!out.flush()) throw ENotesError("database " + path_ + " cannot be written");
    }
    // The stream is closed by now, so the complete file is what gets renamed. The error code makes
    // a failure end in ENotesError like the others.
    std::error_code ec;
    fs::rename(tmp, path_, ec);
    if (ec) throw ENotesError("database " + path_ + " cannot be written");
    db_ = std::move(db);
  }

  std::string root_, path_;
  TFixtureDb db_;
  TDateTime modified_ = 0;
  bool open_ = false;
};

class TFixtureBackend : public INotesBackend {
 public:
  explicit TFixtureBackend(std::string folder) : folder_(std::move(folder)) {}
  // Looks at the disk at each call, so a folder created later is noticed; an error counts as not
  // available and does not throw.
  bool Available() override {
    std::error_code ec;
    return fs::is_directory(folder_, ec);
  }
  std::string Unavailable() override {
    return Available() ? "" : "the Notes fixture folder " + folder_ + " does not exist";
  }
  std::string DataDirectory() override { return folder_; }
  // The first line with the name wins, whatever its case or section. Without a notes.ini the loop
  // does not run and the answer is empty.
  std::string EnvironmentString(const std::string& name) override {
    std::ifstream in(folder_ + "/notes.ini");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (eq != line.npos && LowerAscii(TrimBlanks(line.substr(0, eq))) == LowerAscii(name))
        return std::string(TrimBlanks(line.substr(eq + 1)));
    }
    return "";
  }
  std::unique_ptr<INotesDatabase> NewDatabase() override { return std::make_unique<TFixtureDatabase>(folder_); }
  std::vector<std::string> ListDatabaseFiles(const std::string& subfolder) override {
    std::vector<std::string> out;
    // A subfolder outside the folder resolves to "", which the iterator reports through `ec` and
    // treats as an empty listing.
    const std::string dir = ResolveFile(folder_, "", subfolder.empty() ? "." : subfolder);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      // Asking for more than four characters keeps substr in range and leaves out a file called
      // just ".nsf".
      if (name.size() > 4 && LowerAscii(name.substr(name.size() - 4)) == ".nsf" && e.is_regular_file(ec))
        out.push_back(name);
    }
    return out;
  }
  bool ShowInClient(const std::string& request) override {
    // Keeps requests from several threads from mixing within a line.
    std::lock_guard<std::mutex> hold(FileLock());
    std::ofstream out(folder_ + "/client-requests.log", std::ios::app);
    out << request << "\n";
    return static_cast<bool>(out.flush());
  }

 private:
  std::string folder_;
};

}  // namespace

// The folder need not exist yet; Available tells whether it does.
std::unique_ptr<INotesBackend> MakeNotesFixtureBackend(const std::string& folder) {
  return std::make_unique<TFixtureBackend>(folder);
}

}  // namespace j8
