/*
 * Connects a panel of movable column headers to its host for one tab. Each column's index serves
 * as its panel item id, and the panel's events are forwarded to the host together with the tab id.
 * The rest is arithmetic on panel geometry and sort keys: filler areas, sort markers, automatic
 * widths and row heights.
 */
#include "ui/header/column_strip.h"

#include <algorithm>

#include "base/sort_spec.h"

namespace j8 {

// filters_ is sized from the member columns_, not from the parameter, which has been moved from.
// This needs columns_ to be declared before filters_.
TColumnStrip::TColumnStrip(int tab_id, int window_index, std::vector<TStripColumn> columns, IColumnStripHost& host)
    : tab_id_(tab_id), columns_(std::move(columns)), filters_(columns_.size()), host_(host) {
  panel_.MultiRow = true;
  panel_.DraggingAllowed = true;
  panel_.ResizingAllowed = true;
  panel_.OwnerWindowIndex = window_index;
  for (const auto& c : columns_) panel_.AddItem(c.Width, kHeaderHeight);
  // The notifications go on only once the headers are in place.
  auto rows_changed = [this] { host_.StripRowsChanged(tab_id_, panel_.RowCount()); };
  panel_.OnRowAdded = rows_changed;
  panel_.OnRowRemoved = rows_changed;
  auto scroll_back = [this] { host_.ResetHeaderScroll(tab_id_); };
  panel_.OnBeforeRowAdded = scroll_back;
  panel_.OnBeforeItemRemoved = [scroll_back](int) { scroll_back(); };
  panel_.OnDragStart = [scroll_back](int, int) { scroll_back(); };
  // The host hears of each resize step; its second argument is true only for the step that ends
  // the resize.
  panel_.OnResize = [this](int, int done) { host_.StripLayoutChanged(tab_id_, done == 1); };
  panel_.OnItemsReordered = [this] { host_.StripItemMoved(tab_id_); };
  panel_.OnBorderDoubleClick = [this](int id) { host_.BorderDoubleClicked(tab_id_, id); };
}

std::vector<TStripColumn> StripColumnsOf(const TTabInfo& tab) {
  std::vector<TStripColumn> out;
  for (const auto& c : tab.Columns)
    out.push_back({c.Name, c.Caption.empty() ? c.Name : c.Caption, c.Width, c.Visible, c.FieldId});
  return out;
}

std::vector<std::string> TColumnStrip::ColumnNames() const {
  std::vector<std::string> names;
  for (const auto& c : columns_) names.push_back(c.Name);
  return names;
}

// An index outside the columns throws std::out_of_range.
void TColumnStrip::SetFilterText(int column, const std::string& text) { filters_.at(column) = text; }

void TColumnStrip::ClearFilters() {
  for (auto& f : filters_) f.clear();
}

void TColumnStrip::HeaderPanelMouseUp(int column, int button, int x, int y, bool shift) {
  if (button == 1) {
    THeaderClick click;
    click.ColumnIndex = column;
    click.X = x;
    click.Y = y;
    click.Shift = shift;
    host_.HeaderClick(tab_id_, click);
  } else if (button == 2) {
    host_.HeaderPickerButtonClick(tab_id_, column, x, y);
  }
}

void TColumnStrip::AutoSizeColumn(int column, int widest_text) {
  const TMoveablePanel* item = panel_.ItemById(column);
  if (!item) return;
  // The host is told explicitly that the layout change is final.
  panel_.ResizeItem(column, AutoSizeWidth(widest_text, item->Width));
  host_.StripLayoutChanged(tab_id_, true);
}

// Tab 1 reports no width of its own, whatever its headers measure.
int TColumnStrip::ContentWidth() const { return tab_id_ == 1 ? 0 : panel_.MaxRowWidth(); }

std::vector<TStripRect> TColumnStrip::Fillers(int strip_width) const {
  std::vector<TStripRect> out;
  for (int r = 0; r < panel_.RowCount(); ++r) {
    // HeaderScroll shifts the row's end: a row 300 wide with a scroll of -50 ends at 250, so a
    // strip of 400 gets a filler of 150 from there. A row scrolled out entirely is clamped to 0
    // and the filler spans the strip.
    int end = std::max(0, panel_.RowWidth(r) + HeaderScroll);
    if (end < strip_width) out.push_back({end, panel_.RowTop(r), strip_width - end, kFillerHeight});
  }
  return out;
}

TSortMarker TColumnStrip::SortMarkerFor(int field, const TSortSpec& sort) {
  TSortMarker m;
  int key = sort.IndexOfField(field);
  if (key < 0 || key >= kMaxSortKeysShown) return m;
  m.Shown = true;
  m.Descending = sort.GetItem(key)->Backward;
  // Positions are numbered from 1, and 0 means no number: a lone key shows just its direction,
  // while the second of three shows 2.
  m.Number = sort.GetCount() > 1 ? key + 1 : 0;
  return m;
}

int TColumnStrip::AutoSizeWidth(int widest_text, int current_width) {
  int width = widest_text + 8;
  // Lets a repeated request toggle a wide column. A text of 250 gives 258; asked again at 258 it
  // gives 100, and then 258 once more. A text of 150 stays at 158.
  if (width == current_width && width > 200) width = 100;
  return width;
}

int TColumnStrip::ResultRowHeight(int rows, int base_row_height) {
  rows = std::max(rows, 1);
  base_row_height = std::max(base_row_height, 1);
  const int limit = 65535;
  // Limits the count to whole rows within 65535: with a base of 20 at most 3276 rows fit, giving
  // 65520. Taking the minimum before multiplying also avoids integer overflow.
  return std::min(rows, limit / base_row_height) * base_row_height;
}

}  // namespace j8
