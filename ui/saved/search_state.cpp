/*
 * Loads, edits and saves the stored state of a search window as XML text. Loading goes from a path
 * through size checks to Read, which pulls parts from a tokenizer and matches columns and sort
 * keys against the tab named in the root element. Saving builds the text with ToXml and renames a
 * temporary file over the target. Element order matters on loading: the tab name and row count
 * must be known before columns are added. The operations that copy, combine or remove search texts
 * first check that the column layouts agree.
 */
#include "ui/saved/search_state.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/assert.h"
#include "base/file_utils.h"
#include "base/str_utils.h"
#include "ui/model/tab_model.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";

// ---- a small pull reader over XML parts -------------------------------------

struct TXmlPart {
  // kEof is the starting value, so a part returned unfilled already means the end of the text.
  enum Kind { kStart, kEmpty, kEnd, kText, kEof } kind = kEof;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // values undecoded
  std::string text;                                        // undecoded

  // The attribute's value decoded; "" when missing.
  std::string Attr(const char* attrName) const {
    // Names are compared with regard to case, and the first of two equal names wins.
    for (const auto& [n, v] : attrs)
      if (n == attrName) return HtmlDecodeAllCharRefs(v);
    return {};
  }
};

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits the text into parts without checking that start and end tags pair up; callers look for
// the end tags they need. It holds a reference to the string, which must outlive the reader.
class TXmlPartReader {
 public:
  explicit TXmlPartReader(const std::string& s) : s_(s) {}

  // The next start tag, empty-element tag, end tag or text; comments,
  // processing instructions and declarations are skipped. Text runs to the
  // next "<" as it stands. A tag without its ">" means the text was cut.
  TXmlPart Next() {
    if (pushed_) {
      pushed_ = false;
      return std::move(back_);
    }
    for (;;) {
      TXmlPart p;
      if (pos_ >= s_.size()) return p;
      if (s_[pos_] != '<') {
        const size_t lt = s_.find('<', pos_);
        const size_t end = lt == std::string::npos ? s_.size() : lt;
        p.kind = TXmlPart::kText;
        p.text = s_.substr(pos_, end - pos_);
        pos_ = end;
        return p;
      }
      // Comments have to be tried before the general "<!" skip below, because a ">" inside a
      // comment would end that skip too early.
      if (Skip("<?", "?>") || Skip("<!--", "-->")) continue;
      // CDATA also begins with "<!", so it must be taken before the general skip, which would drop
      // its content.
      if (s_.compare(pos_, 9, "<![CDATA[") == 0) {
        const size_t end = Find("]]>");
        p.kind = TXmlPart::kText;
        // CDATA content is literal, but ReadOptionalText decodes every text part it gets. Encoding
        // it here cancels that decoding, so a literal "&" is still an "&" afterwards. The 9 and
        // the 3 are the lengths of the opening and closing marks.
        p.text = HtmlEncodeChars(std::string_view(s_).substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
        return p;
      }
      if (Skip("<!", ">")) continue;
      // The first ">" ends the tag, even within a quoted value. The writer encodes ">" in names,
      // so its own tags hold none there.
      const size_t gt = Find(">");
      std::string_view tag(s_.data() + pos_ + 1, gt - pos_ - 1);
      pos_ = gt + 1;
      if (!tag.empty() && tag[0] == '/') {
        p.kind = TXmlPart::kEnd;
        p.name = std::string(TrimBlanks(tag.substr(1)));
        return p;
      }
      p.kind = TXmlPart::kStart;
      if (!tag.empty() && tag.back() == '/') {
        p.kind = TXmlPart::kEmpty;
        tag.remove_suffix(1);
      }
      ParseTag(tag, p);
      return p;
    }
  }
  // There is room for one part only: a second push before the next call of Next would overwrite
  // the first.
  void PushBack(TXmlPart p) {
    back_ = std::move(p);
    pushed_ = true;
  }

 private:
  // Searches from the current position and throws when the mark is absent, so callers can use the
  // result without a check.
  size_t Find(const char* what) const {
    const size_t at = s_.find(what, pos_);
    if (at == std::string::npos) throw ESavedSearchFormat("the file is cut short (an unfinished tag)");
    return at;
  }
  bool Skip(const char* open, const char* close) {
    if (s_.compare(pos_, std::char_traits<char>::length(open), open) != 0) return false;
    pos_ = Find(close) + std::char_traits<char>::length(close);
    return true;
  }
  // Takes the name up to the first blank, then name="value" pairs until the tag is used up. Sort
  // Column="Size" Direction="Backward" gives the name Sort and two attributes. An attribute
  // without "=" or without a quoted value throws.
  static void ParseTag(std::string_view tag, TXmlPart& p) {
    size_t i = 0;
    while (i < tag.size() && !IsXmlSpace(tag[i])) ++i;
    p.name = std::string(tag.substr(0, i));
    for (;;) {
      while (i < tag.size() && IsXmlSpace(tag[i])) ++i;
      if (i >= tag.size()) return;
      const size_t nameStart = i;
      while (i < tag.size() && tag[i] != '=' && !IsXmlSpace(tag[i])) ++i;
      std::string name(tag.substr(nameStart, i - nameStart));
      while (i < tag.size() && IsXmlSpace(tag[i])) ++i;
      if (i >= tag.size() || tag[i] != '=') throw ESavedSearchFormat("a tag is not well formed: <" + p.name);
      ++i;
      while (i < tag.size() && IsXmlSpace(tag[i])) ++i;
      if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
        throw ESavedSearchFormat("a tag is not well formed: <" + p.name);
      // Either quote character may open a value and only the same one closes it, so the other may
      // stand inside.
      const char quote = tag[i++];
      const size_t close = tag.find(quote, i);
      if (close == std::string_view::npos) throw ESavedSearchFormat("a tag is not well formed: <" + p.name);
      p.attrs.emplace_back(std::move(name), std::string(tag.substr(i, close - i)));
      i = close + 1;
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
  TXmlPart back_;
  bool pushed_ = false;
};

// The whole text must be one number: an empty text, a trailing blank as in "12 " and a value
// beyond 32 bits all throw. from_chars takes no leading "+", so it is stepped over first.
int32_t ToInt(const std::string& text) {
  int32_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  const auto [ptr, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || ptr != e || b == e)
    throw ESavedSearchFormat("'" + text + "' is not a valid integer value");
  return v;
}

// The text content a numeric or Boolean element must have.
std::string NeedText(TXmlPartReader& r) {
  TXmlPart p = r.Next();
  if (p.kind == TXmlPart::kEof) throw ESavedSearchFormat("the file is cut short");
  J8_ASSERT(p.kind == TXmlPart::kText);  // SavedSearches: a value element without its value
  return p.text;
}
int32_t ReadInt(TXmlPartReader& r) { return ToInt(NeedText(r)); }
// Only the exact text "true" counts; anything else, "True" included, reads as false without an
// error.
bool ReadBool(TXmlPartReader& r) { return NeedText(r) == "true"; }

// An element's text that may be empty; the end tag after it is left to the
// walk, which ignores it.
std::string ReadOptionalText(TXmlPartReader& r) {
  TXmlPart p = r.Next();
  if (p.kind == TXmlPart::kText) return HtmlDecodeAllCharRefs(p.text);
  // With no text, the part just read is usually the element's own end tag, but it could be one the
  // caller waits for, such as the end of ColState. Handing it back keeps that loop from running
  // past its end.
  r.PushBack(std::move(p));
  return {};
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

const char* BoolText(bool b) { return b ? "true" : "false"; }

// The value is inserted as it stands, so free text must be encoded by the caller. The extra tab
// puts the element one level below its parent's indent.
std::string Element(const std::string& indent, const char* name, const std::string& value) {
  return indent + "\t<" + name + ">" + value + "</" + name + ">" + kCrLf;
}

}  // namespace

// ---- TSavedColState ----------------------------------------------------------

std::string TSavedColState::ToXml() const {
  // A negative indent converted to size_t would ask for a huge string, so it counts as 0.
  const std::string ind(static_cast<size_t>(std::max(Indent, 0)), '\t');
  std::string s = ind + "<ColState Name=\"" + HtmlEncodeChars(Name) + "\">" + kCrLf;
  s += Element(ind, "Search", HtmlEncodeChars(Search));
  s += Element(ind, "Width", std::to_string(Width));
  s += Element(ind, "ColIndex", std::to_string(ColIndex));
  s += Element(ind, "RowIndex", std::to_string(RowIndex));
  s += Element(ind, "Visible", BoolText(Visible));
  s += ind + "</ColState>" + kCrLf;
  return s;
}

// ---- TXMLSortSpec --------------------------------------------------------------

std::string TXMLSortSpec::ToXml(const TTabInfo& tab) const {
  const std::string ind(static_cast<size_t>(std::max(Indent, 0)), '\t');
  std::string s = ind + "<SortOrder>" + kCrLf;
  for (int i = 0; i < GetCount(); ++i) {
    const TFieldSortInfo* key = GetItem(i);
    if (key == nullptr) continue;
    // Keys hold field ids, while the file names columns, so each id is turned into a column name
    // of this tab.
    const int col = FindColumnByFieldId(key->Field, tab);
    const std::string name = col < 0 ? std::string() : GetColumnName(col, tab);
    s += ind + "\t<Sort Column=\"" + HtmlEncodeChars(name) + "\" Direction=\"" +
         (key->Backward ? "Backward" : "Forward") + "\"></Sort>" + kCrLf;
  }
  s += ind + "</SortOrder>" + kCrLf;
  return s;
}

// ---- TSearchState ---------------------------------------------------------------

TSearchState::TSearchState(const TTabModel* tabs) : tabs_(tabs) { Clear(); }

// Folder, the file name, Indent and the tab model are left alone, so a state can be read again
// from the same place.
void TSearchState::Clear() {
  TabName.clear();
  Search.clear();
  ListPaneWidth = ListPaneHeight = ViewSplitMode = 0;
  SetRowCount(1);
  UseColumnData = UseSplitterData = UseSearchTermData = true;
  Type = kStateUser;
  cols_.clear();
  sort_.Clear();
}

void TSearchState::SetRowCount(int count) {
  NumRows = count;
  // One counter per row, all back to 0: AddColState counts here the columns it drops and shifts
  // later ones by that number.
  removed_per_row_.assign(static_cast<size_t>(std::max(count, 0)), 0);
}

void TSearchState::SetFileName(const std::string& name) {
  // The length test keeps the compare position from wrapping below zero. A bare ".j8" fails on its
  // leading dot, so an accepted name has at least one character before the extension.
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".j8") != 0 || !IsValidSavedSearchName(name))
    throw EInvalidStateName(name);
  file_name_ = name;
}

namespace {
std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}
}  // namespace

std::string TSearchState::GetFullPath() const {
  // An existing file is reused whatever its case, so saving "Open.j8" over a stored "OPEN.J8" does
  // not create a second file.
  const std::string found = FindFileNoCase(Folder, file_name_);
  if (!found.empty()) return found;
  const std::string stem = file_name_.size() > 3 ? file_name_.substr(0, file_name_.size() - 3) : file_name_;
  return WithSlash(Folder) + stem + kSavedSearchExt;
}

std::string TSearchState::GetWorkingCopyPath() const {
  const std::string name = GetDisplayName() + kWorkingCopyExt;
  const std::string found = FindFileNoCase(Folder, name);
  return found.empty() ? WithSlash(Folder) + name : found;
}

std::string TSearchState::GetDisplayName() const {
  // Fails only while no file name has been set, since SetFileName accepts nothing of three
  // characters or fewer.
  J8_ASSERT(file_name_.size() > 3);  // SavedSearches
  return file_name_.substr(0, file_name_.size() - 3);
}

// The state keeps ownership. The pointer stays good while more columns are added, because the
// vector holds pointers, but Clear or another load ends it.
TSavedColState* TSearchState::GetColState(int index) const {
  if (index < 0 || index >= ColStateCount()) return nullptr;
  return cols_[static_cast<size_t>(index)].get();
}

const TTabInfo* TSearchState::FindTab() const {
  if (tabs_ == nullptr) return nullptr;
  const int32_t id = tabs_->FindTabIdByName(TabName);
  if (id < 0) return nullptr;
  for (const TTabInfo& t : tabs_->Tabs())
    if (t.TabId == id) return &t;
  return nullptr;
}

void TSearchState::AddColState(std::unique_ptr<TSavedColState> state) {
  // NumRows is a public field and can be changed without SetRowCount, so the row is also checked
  // against the counters it indexes.
  if (state->RowIndex < 0 || state->RowIndex >= NumRows ||
      static_cast<size_t>(state->RowIndex) >= removed_per_row_.size())
    throw ERangeError("saved column '" + state->Name + "' is in row " + std::to_string(state->RowIndex) +
                      " of " + std::to_string(NumRows));
  int32_t& removed = removed_per_row_[static_cast<size_t>(state->RowIndex)];
  const TTabInfo* tab = FindTab();
  const int col = tab == nullptr ? -1 : FindColumnByName(*tab, state->Name);
  if (col < 0) {
    // Without a known tab, col is -1 for every column, so all of them end up here.
    ++removed;
    return;
  }
  state->ColumnIndex = col;
  // Closes the gaps, provided columns arrive in their order within the row. With positions 0, 1
  // and 2 and the middle column unknown, the counter is 1 when the third arrives, which moves from
  // 2 to 1.
  state->ColIndex -= removed;
  cols_.push_back(std::move(state));
}

TSavedColState* TSearchState::ColStateByColumn(int columnIndex) const {
  for (const auto& c : cols_)
    if (c->ColumnIndex == columnIndex) return c.get();
  return nullptr;
}

TSavedColState* TSearchState::ColStateByName(const std::string& name) const {
  const std::string want = LowerAscii(name);
  for (const auto& c : cols_)
    if (LowerAscii(c->Name) == want) return c.get();
  return nullptr;
}

void TSearchState::LoadFromFile() { LoadFromPath(GetFullPath()); }

void TSearchState::LoadFromPath(const std::string& path) {
  std::error_code ec;
  // A path that is missing or is not a regular file, such as a folder, returns without an error
  // and before Read could clear the state.
  if (!fs::is_regular_file(path, ec)) return;
  const auto size = fs::file_size(path, ec);
  if (ec) throw ESavedSearchFormat(path + ": the file cannot be read (" + ec.message() + ")");
  if (size > static_cast<uintmax_t>(kMaxSavedSearchFileSize))
    throw ESavedSearchFormat(path + ": the file is too large to be a saved search (" + std::to_string(size) +
                             " bytes)");
  // Read as a regular file (never blocking), no more than the limit however
  // the file changed since it was measured.
  std::string text;
  // Asking for one byte above the limit tells a file of exactly 4194304 bytes, which is accepted,
  // from one that has grown past it.
  if (!ReadFileHead(path, static_cast<size_t>(kMaxSavedSearchFileSize) + 1, text))
    throw ESavedSearchFormat(path + ": the file cannot be opened");
  if (text.size() > static_cast<size_t>(kMaxSavedSearchFileSize))
    throw ESavedSearchFormat(path + ": the file is too large to be a saved search");
  // Only format errors get the path put in front; version, range and assertion errors pass through
  // unchanged.
  try {
    Read(text);
  } catch (const ESavedSearchFormat& e) {
    throw ESavedSearchFormat(path + ": " + e.what());
  }
}

void TSearchState::LoadFromText(const std::string& text) { Read(text); }

void TSearchState::Read(const std::string& text) {
  Clear();
  if (TrimBlanks(text).empty()) throw ESavedSearchFormat("the file is empty");
  TXmlPartReader r(text);
  bool inRoot = false;
  bool done = false;
  for (TXmlPart p = r.Next(); p.kind != TXmlPart::kEof; p = r.Next()) {
    // Reading stops at the root's end tag, so whatever follows it is not looked at.
    if (p.kind == TXmlPart::kEnd && p.name == "SearchState" && inRoot) {
      done = true;
      break;
    }
    // Empty-element tags are passed over too, which leaves the field at the value Clear gave it.
    if (p.kind != TXmlPart::kStart) continue;
    const std::string& n = p.name;
    if (n == "SearchState") {
      std::string version;
      for (const auto& [an, av] : p.attrs)
        if (an == "Version") version = av;
      int32_t v = 0;
      const auto [ptr, ec] = std::from_chars(version.data(), version.data() + version.size(), v);
      // A missing or malformed version becomes 0, which is below the oldest accepted one, so it is
      // refused by the next line. Versions above the current one are let through.
      if (ec != std::errc() || ptr != version.data() + version.size()) v = 0;
      if (v < kOldestSavedSearchesVersion) throw EInvalidSavedSearchesVersion(version);
      // Must be set before any ColState or SortOrder is handled, because FindTab looks the tab up
      // by this name.
      TabName = p.Attr("TabName");
      inRoot = true;
      continue;
    }
    if (!inRoot) continue;
    if (n == "Type") {
      TXmlPart t = r.Next();
      const std::string type = t.kind == TXmlPart::kText ? LowerAscii(t.text) : std::string();
      // The type has been worked out before the part is moved away; a missing or unknown word
      // means a user search.
      if (t.kind != TXmlPart::kText) r.PushBack(std::move(t));
      Type = type == "factory" ? kStateFactory : type == "standard" ? kStateStandard
                                             : type == "sample"     ? kStateSample
                                                                    : kStateUser;
    } else if (n == "Search") {
      Search = ReadOptionalText(r);
    } else if (n == "ListPaneWidthV2") {
      ListPaneWidth = ReadInt(r);
    } else if (n == "ListPaneHeight") {
      ListPaneHeight = ReadInt(r);
    } else if (n == "NumRows") {
      const int32_t rows = ReadInt(r);
      if (rows < 1 || rows > kMaxSavedSearchRows)
        throw ESavedSearchFormat("the file names " + std::to_string(rows) + " rows of filter boxes (1 to " +
                                 std::to_string(kMaxSavedSearchRows) + " are possible)");
      // This also zeroes the dropped-column counters, so NumRows has to come before the columns,
      // as ToXml writes it.
      SetRowCount(rows);
    } else if (n == "UseColumnData") {
      UseColumnData = ReadBool(r);
    } else if (n == "UseSplitterData") {
      UseSplitterData = ReadBool(r);
    } else if (n == "UseSearchTermData") {
      UseSearchTermData = ReadBool(r);
    } else if (n == "ViewSplitMode") {
      ViewSplitMode = ReadInt(r);
    } else if (n == "ListPaneWidth") {
      // ToXml does not write this element or the three after it; they are converted to the current
      // fields. Since elements apply in file order, a later one overrides an earlier one.
      ListPaneWidth = ReadInt(r);
      ViewSplitMode = 0;
    } else if (n == "ListPaneSize") {
      ListPaneWidth = ListPaneHeight = ReadInt(r);
    } else if (n == "SplitterIsLeftRight") {
      ViewSplitMode = ReadBool(r) ? 0 : 1;
    } else if (n == "IsFactory") {
      // Applies only while the type is still user, so a Type element read earlier with another
      // value is kept.
      if (ReadBool(r) && Type == kStateUser) Type = kStateFactory;
    } else if (n == "ColState") {
      auto col = std::make_unique<TSavedColState>();
      col->Name = p.Attr("Name");
      for (TXmlPart c = r.Next();; c = r.Next()) {
        if (c.kind == TXmlPart::kEof) throw ESavedSearchFormat("the file is cut short (in a column)");
        if (c.kind == TXmlPart::kEnd && c.name == "ColState") break;
        // End tags, texts and empty elements are skipped. An unknown element falls through the
        // chain below, and its content is then skipped in the same way.
        if (c.kind != TXmlPart::kStart) continue;
        if (c.name == "Search") col->Search = ReadOptionalText(r);
        else if (c.name == "Sort") col->SortMark = static_cast<uint8_t>(ReadInt(r));
        else if (c.name == "Width") col->Width = ReadInt(r);
        else if (c.name == "ColIndex") col->ColIndex = ReadInt(r);
        else if (c.name == "RowIndex") col->RowIndex = ReadInt(r);
        else if (c.name == "Visible") col->Visible = ReadBool(r);
      }
      // Added only once the whole element is read, because the row, the position and the name are
      // all needed and the child elements may come in any order.
      AddColState(std::move(col));
    } else if (n == "SortOrder") {
      sort_.Clear();
      const TTabInfo* tab = FindTab();
      if (tab == nullptr) continue;  // the walk passes over its parts
      for (TXmlPart s = r.Next();; s = r.Next()) {
        if (s.kind == TXmlPart::kEof) throw ESavedSearchFormat("the file is cut short (in the sort order)");
        if (s.kind == TXmlPart::kEnd && s.name == "SortOrder") break;
        if (s.kind != TXmlPart::kStart || s.name != "Sort") continue;
        const int col = FindColumnByName(*tab, s.Attr("Column"));
        if (col < 0) continue;
        const int32_t field = GetColumnFieldId(col, *tab);
        // The first key for a field wins. Any direction other than "backward", in whatever case,
        // sorts forward.
        if (sort_.FindField(field) == nullptr) sort_.AddField(field, LowerAscii(s.Attr("Direction")) == "backward");
      }
    }
  }
  if (!inRoot) throw ESavedSearchFormat("the file holds no saved search");
  if (!done) throw ESavedSearchFormat("the file is cut short");
  const TTabInfo* tab = FindTab();
  // With no usable sort key in the file, the first column carrying a sort mark supplies one, where
  // 2 means backward.
  if (sort_.GetCount() == 0 && tab != nullptr) {
    for (const auto& c : cols_) {
      if (c->SortMark == 0) continue;
      const int col = FindColumnByName(*tab, c->Name);
      if (col < 0) continue;
      sort_.AddField(GetColumnFieldId(col, *tab), c->SortMark == 2);
      break;
    }
    // Failing that, the tab's first column is used, sorted forward.
    if (sort_.GetCount() == 0 && tab->NumCols() > 0) sort_.AddField(GetColumnFieldId(0, *tab), false);
  }
}

std::string TSearchState::ToXml() const {
  const std::string ind(static_cast<size_t>(std::max(Indent, 0)), '\t');
  std::string s = ind + "<SearchState Version=\"" + std::to_string(kSavedSearchesVersion) + "\" TabName=\"" +
                  HtmlEncodeChars(TabName) + "\">" + kCrLf;
  s += Element(ind, "Type", SearchStateTypeName(Type));
  s += Element(ind, "Search", HtmlEncodeChars(Search));
  s += Element(ind, "ListPaneWidthV2", std::to_string(ListPaneWidth));
  s += Element(ind, "ListPaneHeight", std::to_string(ListPaneHeight));
  s += Element(ind, "NumRows", std::to_string(NumRows));
  s += Element(ind, "UseColumnData", BoolText(UseColumnData));
  s += Element(ind, "UseSplitterData", BoolText(UseSplitterData));
  s += Element(ind, "UseSearchTermData", BoolText(UseSearchTermData));
  s += Element(ind, "ViewSplitMode", std::to_string(ViewSplitMode));
  // Columns follow TabName and NumRows because Read needs both before it can place a column. Each
  // is written one tab deeper than the root.
  for (const auto& c : cols_) {
    c->Indent = Indent + 1;
    s += c->ToXml();
  }
  // Without the tab, field ids cannot be turned into column names, so the sort order is left out.
  if (const TTabInfo* tab = FindTab()) {
    const_cast<TXMLSortSpec&>(sort_).Indent = Indent + 1;
    s += sort_.ToXml(*tab);
  }
  s += ind + "</SearchState>" + kCrLf;
  return s;
}

std::string TSearchState::ToFileText() const { return std::string("<?xml version=\"1.0\"?>") + kCrLf + ToXml(); }

void TSearchState::SaveToFile() const {
  J8_ASSERT(!Folder.empty());  // SavedSearches
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, opening the temporary file
  // in SaveToPath fails and throws.
  fs::create_directories(Folder, ec);
  SaveToPath(GetFullPath());
}

void TSearchState::SaveToPath(const std::string& path) const {
  const std::string text = ToFileText();
  // Placed beside the target so that the rename stays within one file system.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test flushes buffered data, so a full disk shows up as a failed stream
    // here and not after the rename.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw Exception("The saved search could not be written: " + path);
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw Exception("The saved search could not be written: " + path);
  }
}

std::unique_ptr<TSearchState> TSearchState::Clone() const {
  auto c = std::make_unique<TSearchState>(tabs_);
  // Copying through text matches the columns against the tab again. Positions already closed up do
  // not shift while the tab still has those columns. SortMark, which ToXml does not write, comes
  // back as 0.
  c->Read(ToXml());
  c->file_name_ = file_name_;
  c->Folder = Folder;
  return c;
}

// One-sided: the other state may have more columns, but each column here must exist there with the
// same index and exact name. A state of two columns can match one of three, but not the reverse.
bool TSearchState::SameLayout(const TSearchState& other) const {
  if (other.ColStateCount() < ColStateCount() || TabName != other.TabName) return false;
  for (const auto& c : cols_) {
    const TSavedColState* o = other.ColStateByColumn(c->ColumnIndex);
    if (o == nullptr || o->Name != c->Name) return false;
  }
  return true;
}

bool TSearchState::CopySearchTextsFrom(const TSearchState& other) {
  if (!SameLayout(other)) return false;
  // The lookup needs no null check because SameLayout has found a partner for each column. The
  // same holds in RemoveSearchTerms.
  for (auto& c : cols_) c->Search = other.ColStateByColumn(c->ColumnIndex)->Search;
  Search = other.Search;
  return true;
}

namespace {
void AppendTerms(std::string& to, const std::string& more) {
  if (more.empty()) return;
  if (!to.empty()) to += ' ';
  to += more;
}
}  // namespace

// Sets each text to base's followed by the added one: "red" and "blue" give "red blue". Only base
// must share this layout; columns of the added state are matched by name, ignoring case. A column
// hidden on either side, or absent from the added state, keeps its present text.
bool TSearchState::CombineSearchTexts(const TSearchState& added, const TSearchState& base) {
  if (!SameLayout(base)) return false;
  for (auto& c : cols_) {
    if (!c->Visible) continue;
    const TSavedColState* a = added.ColStateByName(c->Name);
    if (a == nullptr || !a->Visible) continue;
    const TSavedColState* b = base.ColStateByColumn(c->ColumnIndex);
    // Starting from base, not from the current text, keeps repeated calls with a separate base
    // from piling up terms.
    c->Search = b == nullptr ? std::string() : b->Search;
    AppendTerms(c->Search, a->Search);
  }
  Search = base.Search;
  AppendTerms(Search, added.Search);
  return true;
}

// Terms that RemoveTerms does not find as whole words stay in place, and the result is still true;
// false means only that the layouts differ.
bool TSearchState::RemoveSearchTerms(const TSearchState& other) {
  if (!SameLayout(other)) return false;
  for (auto& c : cols_) c->Search = RemoveTerms(c->Search, other.ColStateByColumn(c->ColumnIndex)->Search);
  Search = RemoveTerms(Search, other.Search);
  return true;
}

// ---- free routines -------------------------------------------------------------

bool IsValidSavedSearchName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  // Without slashes a name cannot point into another folder, and the leading-dot test above rules
  // out "." and "..".
  return name.find_first_of("\"*/:<>?\\|") == std::string::npos;
}

std::string RemoveTerms(const std::string& text, const std::string& terms) {
  if (terms.empty()) return text;
  // The position found in the lowered copy is used on the original text, which relies on
  // LowerAscii keeping the length.
  const size_t pos = LowerAscii(text).find(LowerAscii(terms));
  if (pos == std::string::npos) return text;
  if (pos == 0 && terms.size() == text.size()) return {};
  std::string result;
  if (pos > 0) {
    const char c = text[pos - 1];
    // A match must begin after a blank or "(" and end before a blank or ")", or the text returns
    // unchanged. Removing "BLUE" from "red blue green" matches at 4, keeps "red", continues at 8
    // and gives "red green".
    if (c != ' ' && c != '(') return text;
    result = Trim(std::string_view(text).substr(0, pos));
  }
  const size_t after = pos + terms.size();
  if (after < text.size()) {
    const char c = text[after];
    if (c != ' ' && c != ')') return text;
    if (!result.empty()) result += ' ';
    result += Trim(std::string_view(text).substr(after));
    // Removing the only term of a group leaves its parentheses behind: "a (b) c" without "b"
    // becomes "a ( ) c" at this point, and the loop replaces the "( )" with a blank.
    for (size_t at = result.find("( )"); at != std::string::npos; at = result.find("( )", at))
      result.replace(at, 3, " ");
  }
  return result;
}

// These words must stay the ones Read compares against; an unknown value is written as "user",
// which is also what Read falls back to.
const char* SearchStateTypeName(uint8_t type) {
  switch (type) {
    case kStateFactory: return "factory";
    case kStateStandard: return "standard";
    case kStateSample: return "sample";
    default: return "user";
  }
}

std::string FindFileNoCase(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return {};
  std::error_code ec;
  const fs::path exact = fs::path(folder) / name;
  // The exact name wins over other spellings and saves the folder scan. symlink_status does not
  // follow links, so a link counts as present even when its target is gone.
  if (fs::exists(fs::symlink_status(exact, ec))) return exact.string();
  const std::string want = LowerAscii(name);
  // Directory order is unspecified, so among several names differing only in case any may be
  // returned. A folder that cannot be read ends the loop and counts as no match.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (LowerAscii(it->path().filename().string()) == want) return it->path().string();
  return {};
}

}  // namespace j8
