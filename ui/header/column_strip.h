#pragma once
// One tab's column header strip, without widgets: a multi-row customisable
// strip whose items are the column headers (caption, sort marker, filter
// edit). It holds each column's filter text, turns clicks on a header into
// sort requests and column menus, maps the strip's notifications onto the
// main form's list geometry (row height, content width, scroll reset,
// layout changes) and sizes a column to its widest value.
//
// Item ids are column indexes: the headers are added in column order.
//
// Thread: the user-interface thread.
#include <string>
#include <vector>

#include "ui/header/customize_panel.h"
#include "ui/model/tab_model.h"

namespace j8 {

// A click on a header, for the main form's sorting (HeaderClick).
struct THeaderClick {
  int ColumnIndex = 0;
  int X = 0, Y = 0;
  bool Shift = false;
  bool DirectionGiven = false;  // the column menu gives one; a click does not
  bool Descending = false;
};

// What a column strip tells the main form. Every call names the tab.
class IColumnStripHost {
 public:
  virtual ~IColumnStripHost() = default;
  // A left click on a header: sort by it (plain, Shift, toggling).
  virtual void HeaderClick(int tab_id, const THeaderClick& click) = 0;
  // A right click: the column menu at the point (strip coordinates).
  virtual void HeaderPickerButtonClick(int tab_id, int column, int x, int y) = 0;
  // The strip's row count changed: the list's row height follows
  // (ResultRowHeight) and the search runs again on tabs other than Web.
  virtual void StripRowsChanged(int tab_id, int rows) = 0;
  // The strip is about to change its geometry: the strip and the list
  // scroll back to x = 0 (ResetHeaderScroll).
  virtual void ResetHeaderScroll(int tab_id) = 0;
  // Column widths changed; `ended` at the end of a resize: the list's
  // columns follow and the layout is recorded in the saved search in use.
  virtual void StripLayoutChanged(int tab_id, bool ended) = 0;
  // Two headers swapped places.
  virtual void StripItemMoved(int tab_id) = 0;
  // A double click on a header's right border: the main form runs a
  // forced step that measures the column's widest value and calls
  // TColumnStrip::AutoSizeColumn with it.
  virtual void BorderDoubleClicked(int tab_id, int column) = 0;
  // The filter edits' events (the search loop's handlers).
  virtual void ColumnEnter(int tab_id, int column) = 0;
  virtual void ColumnTextChange(int tab_id, int column) = 0;
  virtual void ColumnKeyUp(int tab_id, int column, int key) = 0;
};

struct TStripColumn {
  std::string Name;     // the column's name (saved layouts name columns by it)
  std::string Caption;  // drawn in the header: the name or its translation
  int Width = 0;
  bool HasEdit = true;  // the column's Visible flag: a filter edit or none
  int FieldId = 0;      // the field whose sort key the header marks
};

// The strip columns of a tab: name, caption, width, edit and field.
std::vector<TStripColumn> StripColumnsOf(const TTabInfo& tab);

// The marker a header shows for its field in the list's sort.
struct TSortMarker {
  bool Shown = false;
  bool Descending = false;
  int Number = 0;  // 1-based key number when the list has several keys, else 0
};

struct TStripRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TStripRect&) const = default;
};

class TColumnStrip {
 public:
  static constexpr int kHeaderHeight = 37;
  static constexpr int kEditLeft = 6, kEditTop = 19, kEditHeight = 14, kEditInset = 10;
  static constexpr int kFillerHeight = 35;
  static constexpr unsigned kStripColour = 0xC6C3C6;  // red 198, green 195, blue 198 (0xRRGGBB)
  static constexpr int kMarkerGap = 15, kMarkerTop = 5;
  static constexpr int kCaptionX = 3, kCaptionY = 1;
  static constexpr int kMaxSortKeysShown = 3;

  // `host` is not owned and must outlive the strip.
  TColumnStrip(int tab_id, int window_index, std::vector<TStripColumn> columns, IColumnStripHost& host);

  int TabId() const { return tab_id_; }
  IColumnStripHost& Host() { return host_; }
  int FieldOf(int column) const { return columns_.at(column).FieldId; }
  TCustomizePanel& Panel() { return panel_; }
  const TCustomizePanel& Panel() const { return panel_; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const TStripColumn& Column(int column) const { return columns_.at(column); }
  std::vector<std::string> ColumnNames() const;

  // The filter texts (the edits write them; the Go action reads them).
  const std::string& FilterText(int column) const { return filters_.at(column); }
  void SetFilterText(int column, const std::string& text);
  void ClearFilters();

  // A mouse button released on a header (not on a border): left = sort,
  // right = column menu, others nothing. x, y in the header's coordinates.
  void HeaderPanelMouseUp(int column, int button, int x, int y, bool shift);

  // Sizes the column to its widest value (see the main form's forced step).
  void AutoSizeColumn(int column, int widest_text);

  // Accumulated horizontal scroll of the strip (never positive).
  int HeaderScroll = 0;

  // The list's content width: the widest strip row (0 on the Web tab).
  int ContentWidth() const;
  // Strip-row fillers: for every row shorter than the strip, from its end
  // (plus HeaderScroll, not below 0) to the strip's right edge.
  std::vector<TStripRect> Fillers(int strip_width) const;

  static TStripRect EditRect(int header_width) {
    return {kEditLeft, kEditTop, header_width - kEditInset, kEditHeight};
  }
  // The caption's clip rectangle for a caption `caption_width` wide, and
  // the sort marker's top-left corner (the key number ends 2 px left of it).
  static TStripRect CaptionRect(int caption_width) { return {2, 0, caption_width + 3, 0}; }
  static int MarkerX(int caption_width) { return CaptionRect(caption_width).Left + CaptionRect(caption_width).Width + kMarkerGap; }

  // Marker of `field` in `sort` (only the first three keys show one).
  static TSortMarker SortMarkerFor(int field, const TSortSpec& sort);
  // The width a border double-click gives: widest + 8, or 100 when that is
  // already the width and above 200 (a second double-click shrinks it).
  static int AutoSizeWidth(int widest_text, int current_width);
  // max(rows, 1) x base, kept below 65536 (a 16-bit value).
  static int ResultRowHeight(int rows, int base_row_height);

 private:
  int tab_id_;
  std::vector<TStripColumn> columns_;
  std::vector<std::string> filters_;
  IColumnStripHost& host_;
  TCustomizePanel panel_;
};

}  // namespace j8
