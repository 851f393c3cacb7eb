#pragma once
// Saved searches: the state of one search window that the user can store and
// reopen (its tab, the search box text, the column filter texts and boxes,
// the pane sizes and the sort order), read from and written to a small XML
// file.
//
// The file is ASCII with CR LF line ends; every byte below 32, '"', '&', '<',
// '>', 127 and every byte from 128 up is written as a numeric character
// reference, so any text comes back byte for byte. The reader is our own
// tokenizer: it sees start tags, empty-element tags, end tags and text, and
// leaves character references to `HtmlDecodeAllCharRefs`.
//
// On disk a saved search is "<name>.J8" (its working copy "<name>.J8B"); the
// logical file name keeps the lower-case ".j8", and names in the folder are
// matched without regard to case.
//
// Thread: one owner at a time (the user-interface thread, or the HTTP server
// with its own copy).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/sort_spec.h"

namespace j8 {

class TTabModel;
struct TTabInfo;

class EInvalidStateName : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidSavedSearchesVersion : public Exception {
 public:
  using Exception::Exception;
};
// A file that is no saved search: empty, cut short, too large, not XML, or a
// number that does not convert. The message says which, for the user.
class ESavedSearchFormat : public Exception {
 public:
  using Exception::Exception;
};

constexpr int kSavedSearchesVersion = 1;
constexpr int kOldestSavedSearchesVersion = 1;
// A saved search is a few kilobytes; anything above this is refused unread.
constexpr int64_t kMaxSavedSearchFileSize = 4 * 1024 * 1024;
// Rows of filter boxes a saved search may name: the header holds a handful;
// a file that names more (or fewer than one) is refused, not allocated for.
constexpr int32_t kMaxSavedSearchRows = 64;
// The extensions written on disk.
inline constexpr const char* kSavedSearchExt = ".J8";
inline constexpr const char* kWorkingCopyExt = ".J8B";

enum TSearchStateType : uint8_t { kStateUser = 0, kStateFactory = 1, kStateStandard = 2, kStateSample = 3 };

// One column of the saved window.
class TSavedColState {
 public:
  void Clear() { *this = TSavedColState(); }
  std::string ToXml() const;

  std::string Name;
  // Index of the column of that name in the tab; -1 when the tab lacks it.
  int ColumnIndex = -1;
  std::string Search;
  // 0 none, 1 ascending, 2 descending: read from old files, never written.
  uint8_t SortMark = 0;
  int32_t Width = 0;
  int32_t ColIndex = 0;  // position in its row
  int32_t RowIndex = 0;
  bool Visible = true;
  int32_t Indent = 0;
};

// The saved sort order: keys plus the indent the writer uses.
class TXMLSortSpec : public TSortSpec {
 public:
  TXMLSortSpec() = default;
  explicit TXMLSortSpec(const TSortSpec& spec) : TSortSpec(TSortSpec::CreateCopy(spec)) {}
  // The "SortOrder" element; a key whose field no column of `tab` has is
  // written with an empty column name.
  std::string ToXml(const TTabInfo& tab) const;

  int32_t Indent = 0;
};

class TSearchState {
 public:
  // `tabs`: the desktop window's tabs, looked up by name for columns and
  // sort fields; null means no tab is known.
  explicit TSearchState(const TTabModel* tabs = nullptr);
  TSearchState(const TSearchState&) = delete;
  TSearchState& operator=(const TSearchState&) = delete;

  void Clear();
  void SetRowCount(int count);

  // Accepts a name ending exactly in ".j8" that IsValidSavedSearchName
  // accepts; otherwise throws EInvalidStateName with the name.
  void SetFileName(const std::string& name);
  void SetFileNameFromStem(const std::string& stem) { SetFileName(stem + ".j8"); }
  const std::string& FileName() const { return file_name_; }
  // The file on disk: a file of `FileName` in `Folder` matched without
  // regard to case, else the stem + ".J8".
  std::string GetFullPath() const;
  // The working copy next to it: the stem + ".J8B" (matched the same way).
  std::string GetWorkingCopyPath() const;
  std::string GetDisplayName() const;

  const TXMLSortSpec& GetSortSpec() const { return sort_; }
  TXMLSortSpec& GetSortSpec() { return sort_; }
  void SetSortSpec(const TSortSpec& spec) { sort_ = TXMLSortSpec(spec); }
  bool IsFactory() const { return Type == kStateFactory; }

  int ColStateCount() const { return static_cast<int>(cols_.size()); }
  TSavedColState* GetColState(int index) const;
  // Keeps a column state whose column the tab has (its position closed up
  // over the columns dropped before it in its row); drops the others.
  // Throws ERangeError for a row outside 0 .. NumRows - 1.
  void AddColState(std::unique_ptr<TSavedColState> state);
  TSavedColState* ColStateByColumn(int columnIndex) const;
  TSavedColState* ColStateByName(const std::string& name) const;  // ignoring case

  // Reads GetFullPath when it exists; a missing file leaves the state.
  // Throws ESavedSearchFormat, EInvalidSavedSearchesVersion, ERangeError or
  // EAssertionFailed for a file that does not read; the state is then
  // partly filled and not to be used.
  void LoadFromFile();
  // The same for another file (a working copy).
  void LoadFromPath(const std::string& path);
  void LoadFromText(const std::string& text);
  // Writes GetFullPath (the folder made when missing) through a temporary
  // file renamed over the old one, so a failed write keeps the old file.
  void SaveToFile() const;
  // Writes the same text to `path`.
  void SaveToPath(const std::string& path) const;
  // The declaration line, CR LF, then ToXml: the whole file.
  std::string ToFileText() const;
  std::string ToXml() const;
  std::unique_ptr<TSearchState> Clone() const;

  bool SameLayout(const TSearchState& other) const;
  bool CopySearchTextsFrom(const TSearchState& other);
  bool CombineSearchTexts(const TSearchState& added, const TSearchState& base);
  bool RemoveSearchTerms(const TSearchState& other);

  const TTabModel* Tabs() const { return tabs_; }

  std::string Folder;
  std::string TabName;
  std::string Search;
  int32_t ListPaneWidth = 0;
  int32_t ListPaneHeight = 0;
  int32_t ViewSplitMode = 0;
  int32_t NumRows = 1;
  int32_t Indent = 0;
  uint8_t Type = kStateUser;
  bool UseColumnData = true;
  bool UseSplitterData = true;
  bool UseSearchTermData = true;

 private:
  const TTabInfo* FindTab() const;
  void Read(const std::string& text);

  const TTabModel* tabs_;
  std::string file_name_;
  std::vector<std::unique_ptr<TSavedColState>> cols_;
  std::vector<int32_t> removed_per_row_;
  TXMLSortSpec sort_;
};

// False when empty, beginning with ".", or holding any of " * / : < > ? \ |.
bool IsValidSavedSearchName(const std::string& name);
// `text` without the first occurrence of `terms` (compared in upper case),
// when it stands as whole words; see the .cpp.
std::string RemoveTerms(const std::string& text, const std::string& terms);
// "Type" element texts.
const char* SearchStateTypeName(uint8_t type);
// A file in `folder` named `name` ignoring case; "" when none.
std::string FindFileNoCase(const std::string& folder, const std::string& name);

}  // namespace j8
