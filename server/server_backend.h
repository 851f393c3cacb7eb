#pragma once
// What the server's pages need of the rest of the program: the saved
// searches of the desktop window, searches on the index with their hits,
// item texts, files and preview pages, the opening of an item on the
// desktop, and the text of a document read by the confined extraction
// process. The program installs one over its window; tests give a fake.
//
// Thread: the user-interface thread, except ConvertToText (a worker thread).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace j8 {

// One column state of a saved search.
struct TServerColumn {
  std::string Name;    // the column's name in its tab
  int32_t Field = -1;  // the database field it shows (-1: the tab lacks it)
  int32_t Width = 0;   // pixels
  bool Visible = true;
  std::string Search;  // the column's saved filter text
};

// A saved search as the server uses it.
struct TServerSearch {
  std::string Name;
  int32_t TabId = -1;  // -1: no tab of the search's tab name
  int32_t DbId = -1;
  std::vector<TServerColumn> Columns;  // every column state, in order
  // The sort order's keys: (field, descending), the primary key first.
  std::vector<std::pair<int32_t, bool>> Sort;

  // The visible column states, in order.
  std::vector<const TServerColumn*> VisibleColumns() const;
  int32_t FieldOfVisibleColumn(int n) const;
  int VisibleColumnOfField(int32_t field) const;
};

// Terms of a search: text on a field (-1: every field).
struct TServerTerm {
  std::string Text;
  int32_t Field = -1;
};

// The hits of one highlight term in a text: positions 1-based, in UTF-16
// units, flags 1 (first sub-term) and 2 (last sub-term).
struct TServerHit {
  int32_t Start = 0;
  int32_t Length = 0;
  int32_t Flags = 0;
};
struct TServerTermHits {
  uint32_t ColorRGB = 0xffff00;  // 0xRRGGBB
  std::vector<TServerHit> Hits;
};

// One search run (or only its terms, for hit marking).
class IServerResults {
 public:
  virtual ~IServerResults() = default;
  virtual int32_t Count() = 0;
  virtual int32_t Item(int32_t row) = 0;
  // The hits of each highlight term whose field is -1 or `field` (-1: every
  // term), in `text`, one entry per term.
  virtual std::vector<TServerTermHits> Hits(int32_t field, const std::u16string& text) = 0;
};

struct TServerConversionText {
  std::string Text;  // UTF-8
  int Error = 0;     // 0: read; otherwise the reason it could not be
};

class IServerBackend {
 public:
  virtual ~IServerBackend() = default;
  // Every saved-search name of the desktop window's tree, in tree order.
  virtual std::vector<std::string> SavedSearchNames() = 0;
  // The saved search of that name (its tab's database loaded), or nullopt.
  virtual std::optional<TServerSearch> FindSearch(const std::string& name) = 0;
  // Runs the terms on the search's tab (its database and the kinds of item
  // it lists), sorted by `sortField` (with `sorted`), when `run`; otherwise
  // only binds the terms (Count is 0) for hit marking.
  virtual std::unique_ptr<IServerResults> Search(const TServerSearch& search, const std::vector<TServerTerm>& terms,
                                                 bool sorted, int32_t sortField, bool descending, bool run) = 0;
  // The item's text for the column of that name, as the window shows it.
  virtual std::string ColumnText(const TServerSearch& search, const std::string& column, int32_t item) = 0;
  virtual bool IsValid(int32_t dbId, int32_t item) = 0;
  // The kind of the item (the tab id whose commands it takes: 0 files, 2
  // e-mail, 3 attachments, ...): on the combined database by the item's
  // type, elsewhere the search's tab.
  virtual int ItemKind(const TServerSearch& search, int32_t item) = 0;
  // The file of a file (kind 0) or an attachment (kind 3); `temporary` when
  // it is a copy the caller deletes. "" when there is none.
  virtual std::string ItemFile(int kind, int32_t item, bool& temporary) = 0;
  // The preview page of an e-mail or PIM item; "" when it has none.
  virtual std::string PreviewHtml(int kind, int32_t item) = 0;
  // A table tab's row filled into its data file's template page; "" none.
  virtual std::string TableRowHtml(const TServerSearch& search, int32_t item) = 0;
  // Opens the item in its own program on the desktop; false when it cannot.
  virtual bool LaunchItem(int kind, int32_t item) = 0;
  // The document's text (any thread; `cancel` ends it early).
  virtual TServerConversionText ConvertToText(const std::string& path, const std::atomic<bool>& cancel) = 0;
};

}  // namespace j8
