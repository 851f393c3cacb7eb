/*
 * Keeps a strip of items as rows of ids, works out their positions, and turns mouse events into
 * resizes, border double-clicks and drags. rows_ and hidden_ hold ids alone; widths and positions
 * sit in items_. A change edits the rows or a width and then runs Relayout, which derives the
 * coordinates that hit-testing, insertion and dragging read afterwards. ItemMouseDown starts a
 * resize, ItemMouseMove continues it or starts a drag, and ItemMouseUp ends the resize; DragMove
 * and DragEnd take over once a drag is running.
 */
#include "ui/header/customize_panel.h"

#include <algorithm>
#include <cstdlib>

#include "base/assert.h"
#include "base/exception.h"

namespace j8 {

TMoveablePanel* TCustomizePanel::Find(int id) {
  for (auto& item : items_)
    if (item.Id == id) return &item;
  return nullptr;
}

const TMoveablePanel* TCustomizePanel::Find(int id) const {
  return const_cast<TCustomizePanel*>(this)->Find(id);
}

// A hidden or unknown id gives the default Place, which callers recognise by its negative row.
TCustomizePanel::Place TCustomizePanel::Locate(int id) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    for (size_t p = 0; p < rows_[r].size(); ++p)
      if (rows_[r][p] == id) return {static_cast<int>(r), static_cast<int>(p)};
  return {};
}

int TCustomizePanel::AddItem(int width, int height, bool movable) {
  TMoveablePanel item;
  // Ids count upwards and are not given out again after an item is freed. The new item joins the
  // end of the first row, even when there are several rows.
  item.Id = next_id_++;
  item.Width = width;
  item.Height = height;
  item.Movable = movable;
  items_.push_back(item);
  if (rows_.empty()) rows_.emplace_back();
  rows_[0].push_back(item.Id);
  Relayout();
  return item.Id;
}

bool TCustomizePanel::HideItem(int id, bool free_it) {
  auto hidden = std::find(hidden_.begin(), hidden_.end(), id);
  if (hidden != hidden_.end()) {
    if (!free_it) return false;
    hidden_.erase(hidden);
    std::erase_if(items_, [id](const TMoveablePanel& i) { return i.Id == id; });
    return true;
  }
  if (Locate(id).row < 0) return false;
  if (rows_.size() == 1 && rows_[0].size() == 1) return false;  // the last visible item stays
  // RemoveFromRow notifies and lays out again, and both need the item to exist, so a freed item
  // leaves items_ only after that call.
  hidden_.push_back(id);
  Find(id)->Visible = false;
  RemoveFromRow(id);
  if (free_it) {
    hidden_.pop_back();
    std::erase_if(items_, [id](const TMoveablePanel& i) { return i.Id == id; });
  }
  return true;
}

void TCustomizePanel::ShowItem(int id, int row, int position) {
  auto hidden = std::find(hidden_.begin(), hidden_.end(), id);
  if (hidden == hidden_.end()) return;
  hidden_.erase(hidden);
  Find(id)->Visible = true;
  InsertAt(id, row, position, 0);
}

const TMoveablePanel* TCustomizePanel::ItemById(int id) const { return Find(id); }

// A hidden or unknown id gives 0 here, the same as the first row; HasPanelId tells the two apart.
int TCustomizePanel::ItemRow(int id) const { return std::max(0, Locate(id).row); }
int TCustomizePanel::ItemPosition(int id) const { return std::max(0, Locate(id).pos); }
bool TCustomizePanel::HasPanelId(int id) const { return Locate(id).row >= 0; }

int TCustomizePanel::RowLength(int row) const {
  return row >= 0 && row < RowCount() ? static_cast<int>(rows_[row].size()) : 0;
}

int TCustomizePanel::RowWidth(int row) const {
  if (row < 0 || row >= RowCount()) return 0;
  int w = 0;
  for (int id : rows_[row]) w += Find(id)->Width;
  return w;
}

int TCustomizePanel::MaxRowWidth() const {
  int w = 0;
  for (int r = 0; r < RowCount(); ++r) w = std::max(w, RowWidth(r));
  return w;
}

// A row is as high as its first item. TopMargin is not included, though Relayout adds it to the
// items' Top.
int TCustomizePanel::RowTop(int row) const {
  int top = 0;
  for (int r = 0; r < row && r < RowCount(); ++r)
    if (!rows_[r].empty()) top += Find(rows_[r][0])->Height;
  return top;
}

int TCustomizePanel::IdAt(int row, int position) const {
  if (row < 0 || row >= RowCount() || position < 0 || position >= RowLength(row)) return -1;
  return rows_[row][position];
}

std::vector<int> TCustomizePanel::GetVisibleIds() const {
  std::vector<int> ids;
  for (const auto& row : rows_) ids.insert(ids.end(), row.begin(), row.end());
  return ids;
}

std::vector<int> TCustomizePanel::GetHiddenIds() const { return hidden_; }

// Must run after any change to rows_ or to a width, since BorderZone, InsertAt and DragTo rely on
// Left and Top. With no left margin, widths 120, 60 and 90 give Left values 0, 120 and 180. Hidden
// items keep their old coordinates.
void TCustomizePanel::Relayout() {
  int top = TopMargin;
  height_ = 0;
  for (const auto& row : rows_) {
    int left = LeftMargin;
    for (int id : row) {
      TMoveablePanel* item = Find(id);
      item->Left = left;
      item->Top = top;
      left += item->Width;
    }
    if (!row.empty()) {
      int h = Find(row[0])->Height;
      top += h;
      height_ += h;
    }
  }
  width_ = MaxRowWidth();
  if (OnLayoutChanged) OnLayoutChanged();
}

void TCustomizePanel::ResizeItem(int id, int width) {
  TMoveablePanel* item = Find(id);
  if (!item) throw ERangeError("ResizeItem: no item " + std::to_string(id));
  item->Width = std::max(width, MinimumWidth);
  Relayout();
}

// A negative position means: choose the place from x. The item under x is the reference, or the
// last one when x is over none, and the new item goes after it if x is past its middle. For an
// item at 120 with width 60, x = 140 inserts before it and x = 160 after it. Row and position are
// clamped, so a row that is too large means the last one.
void TCustomizePanel::InsertAt(int id, int row, int position, int x) {
  if (!Find(id)) throw ERangeError("InsertAt: no item " + std::to_string(id));
  if (rows_.empty()) rows_.emplace_back();
  row = std::clamp(row, 0, RowCount() - 1);
  auto& ids = rows_[row];
  if (position < 0) {
    position = 0;
    if (!ids.empty()) {
      int ref = static_cast<int>(ids.size()) - 1;
      for (int p = 0; p < static_cast<int>(ids.size()); ++p) {
        const TMoveablePanel* it = Find(ids[p]);
        if (x >= it->Left && x < it->Left + it->Width) ref = p;
      }
      const TMoveablePanel* it = Find(ids[ref]);
      position = ref + (x > it->Left + it->Width / 2 ? 1 : 0);
    }
  }
  position = std::clamp(position, 0, static_cast<int>(ids.size()));
  ids.insert(ids.begin() + position, id);
  Relayout();
}

void TCustomizePanel::RemoveFromRow(int id) {
  Place at = Locate(id);
  if (at.row < 0) return;
  // The callback runs while the item is still in its row. The place was looked up beforehand, so
  // the callback must not change the rows.
  Notify(OnBeforeItemRemoved, id);
  rows_[at.row].erase(rows_[at.row].begin() + at.pos);
  bool dropped = rows_[at.row].empty();
  if (dropped) rows_.erase(rows_.begin() + at.row);
  Relayout();
  if (dropped) Notify(OnRowRemoved);
}

// The announcement comes first, before any geometry changes. An item that was alone in its row
// takes that row with it, so OnRowRemoved can fire in between and the row count ends where it
// began.
void TCustomizePanel::MoveItemToNewRow(int id, bool at_bottom) {
  Notify(OnBeforeRowAdded);
  RemoveFromRow(id);
  if (at_bottom)
    rows_.push_back({id});
  else
    rows_.insert(rows_.begin(), std::vector<int>{id});
  Relayout();
  Notify(OnRowAdded);
}

std::vector<TColSearchState> TCustomizePanel::SaveColumnStates(const std::vector<std::string>& names) const {
  std::vector<TColSearchState> states;
  auto name_of = [&](int id) {
    // A column strip's items are added in column order: id = column index.
    J8_ASSERT(id >= 0 && id < static_cast<int>(names.size()));
    return names[id];
  };
  for (int r = 0; r < RowCount(); ++r)
    for (int p = 0; p < RowLength(r); ++p) {
      const TMoveablePanel* item = Find(rows_[r][p]);
      states.push_back({name_of(item->Id), item->Width, p, r, true});
    }
  // Hidden items keep their width in the saved state, with row and position set to 0.
  for (int id : hidden_) states.push_back({name_of(id), Find(id)->Width, 0, 0, false});
  return states;
}

// Matches states to items by name, where the index in `names` is the item id. Unknown names and
// ids without an item are skipped, and for a repeated name the first state counts. Items that no
// state names end up hidden.
void TCustomizePanel::ApplyColumnStates(const std::vector<TColSearchState>& states,
                                        const std::vector<std::string>& names) {
  struct Entry {
    const TColSearchState* state;
    int id;
  };
  std::vector<Entry> visible, hidden;
  std::vector<bool> named(names.size(), false);
  for (const auto& s : states) {
    auto it = std::find(names.begin(), names.end(), s.Name);
    if (it == names.end()) continue;
    int id = static_cast<int>(it - names.begin());
    if (named[id] || !Find(id)) continue;
    named[id] = true;
    (s.Visible ? visible : hidden).push_back({&s, id});
  }
  // The stable sort keeps the saved order for states that claim the same place.
  std::stable_sort(visible.begin(), visible.end(), [](const Entry& a, const Entry& b) {
    if (a.state->RowIndex != b.state->RowIndex) return a.state->RowIndex < b.state->RowIndex;
    return a.state->ColIndex < b.state->ColIndex;
  });
  // Check the whole layout first, so a bad one changes nothing.
  std::vector<int> lengths;
  // Rows and positions may repeat but not leave a gap. In row 0, positions 0, 0, 1 pass, because
  // each is at most the current length; positions 0, 2 throw, because 2 is more than the length 1.
  // Row 1 can open only once row 0 has an item.
  for (const auto& e : visible) {
    int row = e.state->RowIndex, col = e.state->ColIndex;
    if (row < 0 || row > static_cast<int>(lengths.size()))
      throw ERangeError("ApplyColumnStates: row " + std::to_string(row) + " out of range");
    if (row == static_cast<int>(lengths.size())) lengths.push_back(0);
    if (col < 0 || col > lengths[row])
      throw ERangeError("ApplyColumnStates: position " + std::to_string(col) + " out of range");
    ++lengths[row];
  }

  rows_.clear();
  hidden_.clear();
  for (const auto& e : visible) {
    TMoveablePanel* item = Find(e.id);
    item->Width = std::max(e.state->Width, MinimumWidth);
    item->Visible = true;
    // Sorting and the check above ensure that a new row index is exactly the current row count.
    if (e.state->RowIndex == RowCount()) rows_.emplace_back();
    rows_[e.state->RowIndex].push_back(e.id);  // a repeated position goes to the row's end
  }
  for (const auto& e : hidden) {
    TMoveablePanel* item = Find(e.id);
    // A hidden state with no positive width leaves the item's width as it was.
    if (e.state->Width > 0) item->Width = std::max(e.state->Width, MinimumWidth);
    item->Visible = false;
    hidden_.push_back(e.id);
  }
  for (auto& item : items_)
    if (item.Id >= static_cast<int>(named.size()) || !named[item.Id]) {
      item.Visible = false;
      hidden_.push_back(item.Id);
    }
  Relayout();
}

// Returns 1 on the item's right border, 2 on its left border and 0 elsewhere; x and y are panel
// coordinates. The left border belongs to the neighbour before it, so the first item of a row has
// none. The right border is tested first and wins where the zones of a narrow item overlap.
int TCustomizePanel::BorderZone(int id, int x, int y) const {
  const TMoveablePanel* item = Find(id);
  Place at = Locate(id);
  if (!item || at.row < 0) return 0;
  int ix = x - item->Left, iy = y - item->Top;
  if (iy < 0 || iy > item->Height) return 0;
  if (ix >= item->Width - kBorderZone && ix <= item->Width) return 1;
  if (ix >= 0 && ix <= kBorderZone && at.pos > 0) return 2;
  return 0;
}

bool TCustomizePanel::ItemMouseDown(int id, int x, int y, bool left, bool double_click, uint64_t now_ms) {
  (void)now_ms;
  down_x_ = x;
  down_y_ = y;
  Place at = Locate(id);
  if (at.row < 0) return true;
  int zone = BorderZone(id, x, y);
  if (double_click && ResizingAllowed && zone != 0) {
    // Zone 2 stands for the right border of the previous item, which exists because BorderZone
    // gives 2 only past position 0. The stored id makes ItemMouseUp swallow the release that
    // follows.
    double_clicked_id_ = zone == 1 ? id : rows_[at.row][at.pos - 1];
    Notify(OnBorderDoubleClick, double_clicked_id_);
    return false;
  }
  if (!left || !ResizingAllowed || zone == 0) return true;
  resizing_id_ = zone == 1 ? id : rows_[at.row][at.pos - 1];
  capture_id_ = resizing_id_;
  return false;
}

bool TCustomizePanel::ItemMouseMove(int id, int x, int y, bool left_down, uint64_t now_ms) {
  if (resizing_id_ >= 0) {
    // During the drag the callback runs before the new width is set; the closing one in
    // ItemMouseUp runs after it.
    Notify(OnResize, resizing_id_, 0);
    ResizeItem(resizing_id_, x - Find(resizing_id_)->Left);
  }
  int zone = BorderZone(id, x, y);
  // A pointer that slips off a border with the button down keeps the split cursor for a short
  // time, so a quick movement at the border does not at once become a drag of the header.
  bool grace = left_down && zone == 0 && had_border_ && now_ms - last_border_ms_ < kBorderGraceMs;
  const TMoveablePanel* item = Find(id);
  if (ResizingAllowed && resizing_id_ < 0 && (zone != 0 || grace)) {
    cursor_ = Cursor::HSplit;
    capture_id_ = id;
    if (zone != 0) {
      had_border_ = true;
      last_border_ms_ = now_ms;
      last_border_x_ = x;
      last_border_y_ = y;
    }
  } else if (left_down && DraggingAllowed && item && item->Movable && resizing_id_ < 0 && zone == 0 &&
             cursor_ != Cursor::HSplit && dragged_id_ < 0) {
    // A move within the thresholds leaves the press an ordinary click.
    if (std::abs(x - down_x_) > kDragThresholdX || std::abs(y - down_y_) >= kDragThresholdY) {
      Notify(OnDragStart, id, y);
      dragged_id_ = id;
      // Remembers where inside the item it was gripped, so that it does not jump to the pointer:
      // pressed at 150 on an item at 120, the grip is 30, and a pointer at 200 puts the item's
      // left edge at 170.
      grab_dx_ = std::clamp(down_x_ - item->Left, 0, item->Width);
      grab_dy_ = std::clamp(down_y_ - item->Top, 0, item->Height);
      drag_left_ = item->Left;
      drag_top_ = item->Top;
      capture_id_ = -2;  // the drag snapshot holds the mouse
    }
  } else if (resizing_id_ < 0) {
    if (dragged_id_ < 0) capture_id_ = -1;
    cursor_ = Cursor::Default;
  }
  return true;
}

bool TCustomizePanel::ItemMouseUp(int id, int x, int y) {
  if (ResizingAllowed && resizing_id_ >= 0) {
    int resized = resizing_id_;
    ResizeItem(resized, x - Find(resized)->Left);
    capture_id_ = -1;
    cursor_ = Cursor::Default;
    // The resize state is cleared before the callback, which therefore sees a finished resize and
    // the final width.
    resizing_id_ = -1;
    Notify(OnResize, resized, 1);
    return false;
  }
  if (double_clicked_id_ >= 0) {
    double_clicked_id_ = -1;
    return false;
  }
  if (ResizingAllowed && BorderZone(id, x, y) != 0) return false;
  // True is left for a release that ended no resize or border double-click and is not on a border.
  return true;
}

void TCustomizePanel::DragMove(int x, int y) {
  if (dragged_id_ < 0) return;
  drag_left_ = x - grab_dx_;
  drag_top_ = y - grab_dy_;
  DragTo(drag_left_, drag_top_);
}

// Nothing is moved here, because DragTo has already reordered the items along the way.
void TCustomizePanel::DragEnd() {
  if (dragged_id_ < 0) return;
  int dragged = dragged_id_;
  dragged_id_ = -1;
  capture_id_ = -1;
  Notify(OnDragEnd, dragged);
}

// x, y is the top-left corner of the dragged image. A neighbour gives way once the image's near
// edge passes its middle: with widths 120, 60 and 90, the middle item swaps left when x < 60 and
// right when x + 60 > 225. One call makes at most one swap or row change.
void TCustomizePanel::DragTo(int x, int y) {
  int d = dragged_id_;
  Place at = Locate(d);
  if (at.row < 0) return;
  auto& row = rows_[at.row];
  const TMoveablePanel* item = Find(d);
  int target = -1;
  if (at.pos > 0) {
    const TMoveablePanel* l = Find(row[at.pos - 1]);
    if (x < l->Left + l->Width / 2) target = at.pos - 1;
  }
  if (target < 0 && at.pos + 1 < static_cast<int>(row.size())) {
    const TMoveablePanel* r = Find(row[at.pos + 1]);
    if (r->Left + r->Width / 2 < x + item->Width) target = at.pos + 1;
  }
  if (target >= 0) {
    std::swap(row[at.pos], row[target]);
    Relayout();
    Notify(OnItemsReordered);
    return;
  }
  if (!MultiRow) return;
  // Read now, because RemoveFromRow may erase the row that `row` refers to.
  bool single = row.size() == 1;
  if (item->Top + item->Height < y) {  // dragged down
    if (at.row == RowCount() - 1) {
      // An item alone in the last row stays, since a new row would only replace its own.
      if (!single) MoveItemToNewRow(d, true);
    } else {
      RemoveFromRow(d);
      // When the item was alone, its row is gone and the next row has moved up to the same index;
      // otherwise the next row is one further down.
      InsertAt(d, single ? at.row : at.row + 1, -1, x);
    }
  } else if (y < item->Top - item->Height) {  // dragged up
    if (at.row == 0) {
      if (!single) MoveItemToNewRow(d, false);
    } else {
      RemoveFromRow(d);
      // Removing a row does not shift the rows above it, so the index needs no such correction
      // here.
      InsertAt(d, at.row - 1, -1, x);
    }
  }
}

}  // namespace j8
