#pragma once
// TEngineRowSource: the row painter's data read from the index engine for a
// window's current tab: cell texts (GetItemColumnText), the Files tab's
// icon key, and the hit positions of the window's user search in each cell
// (TDatabase::FindPositions for every highlight term of the cell's column).
// Each paint holds the engine's access lock from BeginPaint to EndPaint.
//
// Thread: the user-interface thread.
#include <functional>

#include "ui/list/list_pane.h"
#include "ui/list/row_painter.h"

namespace j8 {

class TDatabase;

struct TTabInfo;
class TUserSearch;

class TEngineRowSource : public IRowPaintSource {
 public:
  struct THooks {
    // The window's current tab (null: none).
    std::function<const TTabInfo*()> currentTab;
    // The window's user search (null: no hit marking).
    std::function<TUserSearch*()> userSearch;
    // The current tab's column strip (null: every column of the tab in one
    // row at its default width).
    std::function<IListColumnStrip*()> currentStrip;
    // Language texts ("" when none).
    std::function<std::string(const std::string& key)> language;
    // Whether a scanner of the database is scanning or paused, and whether a
    // web search runs (for the empty list's text).
    std::function<void(int32_t dbId, bool& scanning, bool& paused)> scannerStates;
    std::function<bool()> webSearching;
    // The text of a web tab row (null: none).
    std::function<std::string(int32_t row)> webRowText;
    // The facts of a web tab row as it is drawn; false: no such row.
    std::function<bool(int32_t row, TWebRowFacts& facts)> webRow;
    // Hit marking on (the conduit's HighlightRes); default on.
    std::function<bool()> highlightResults;
    // The crash reporter (description, message); once per run it hears of a
    // tab painted without its database.
    std::function<void(const std::string& description, const std::string& message)> reportException;
  };
  explicit TEngineRowSource(THooks hooks) : hooks_(std::move(hooks)) {}

  void BeginPaint() override;
  void EndPaint() override;
  bool DatabaseReady() override;
  const std::vector<std::vector<TStripHeader>>& StripRows() override { return strip_; }
  TCellColumnInfo ColumnInfo(int column) override;
  std::string CellText(int column, int32_t item) override;
  std::string IconKey(int32_t item) override;
  bool HighlightOn() override;
  std::vector<TTermHits> Hits(int column, const std::u16string& text) override;
  TEmptyListFacts EmptyFacts() override;
  bool WebRow(int32_t item, TWebRowFacts& row) override;
  std::vector<TTermHits> WebHits(const std::u16string& text) override;
  std::string LanguageText(const std::string& key) override;

 private:
  const TTabInfo* Tab() const { return hooks_.currentTab ? hooks_.currentTab() : nullptr; }
  // The hits in `text` (of `field` in `db`) of the highlight terms that
  // `wanted` lets through.
  std::vector<TTermHits> TermHits(TDatabase& db, int32_t field, const std::u16string& text,
                                  const std::function<bool(const J8FindItemsParams&)>& wanted);

  THooks hooks_;
  int lockDepth_ = 0;
  // The search's highlight terms, read once per paint.
  std::vector<J8FindItemsParams> terms_;
  bool highlight_ = false;
  // The strip's rows, read once per paint.
  std::vector<std::vector<TStripHeader>> strip_;
};

// The report of a tab painted without its database: "tab.id=" + the tab
// id + ":", a blank and the id of every database of the engine in order,
// then " (NON CRASH)".
std::string MissingDatabaseReport(int32_t tabId, const std::vector<int32_t>& dbIds);
// The message of that report.
constexpr const char* kMissingDatabaseMessage = "GetDB is nil on paint";

// The headers of a strip, row by row: column index and width.
std::vector<std::vector<TStripHeader>> StripRowsOf(IListColumnStrip& strip);

// The Files tab's icon key of an item from its Type, Name, Path and Flags
// texts: ".msg" for a Type beginning "Email", ".vcf" for "Contact", the
// path (ending "/") for a folder (flags' folder position "1"), else the
// name's extension (".txt"; "." for none); "" for an empty Type.
std::string FileIconKey(const std::string& type, const std::string& name, const std::string& path,
                        const std::string& flags);

}  // namespace j8
