/*
 * Maps a sorted result list, or the numbered web results, onto the rows on screen and keeps
 * scrolling, focus and selection in step with it. Scroll requests go through ScrollBy or ScrollTo
 * to ApplyScroll, which limits the offsets and has SyncWithList or SyncWebRows refill slots_, the
 * item number of each visible row. Painting and the mouse read slots_ on a list tab, so they need
 * no list. In slots_, -2 marks a row past the end; elsewhere -1 means none. A pin (item plus
 * screen row) lets a list that changes leave the chosen row where it was.
 */
#include "ui/list/list_pane_model.h"

#include <algorithm>
#include <cmath>

namespace j8 {

namespace {
constexpr int kHintMaxChars = 150;
constexpr int kHorzLine = 20;
}  // namespace

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so the cut falls on the first
// byte of a character and never splits one. A text of exactly 150 characters comes back whole; the
// 151st triggers the cut.
std::string CutHintText(const std::string& text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kHintMaxChars) return text.substr(0, i) + "...";
    ++chars;
  }
  return text;
}

TListPaneModel::TListPaneModel(IListPaneView& view, IListPaneHost& host) : view_(view), host_(host) {}

bool TListPaneModel::IsWebTab() const {
  return host_.CurrentTabId() == kListPaneWebTabId;
}

int32_t TListPaneModel::ListCount(IItemList* list) const {
  return list ? list->Count() : 0;
}

void TListPaneModel::CreateWnd(double dpiY) {
  Reset(true);
  // Scales an 18-pixel line from 96 dpi: 144 dpi gives 27, and 120 dpi gives 22.5, which rounds to
  // the even 22. The clamp keeps the height at 1 or more because it is a divisor throughout this
  // class.
  int h = static_cast<int>(std::nearbyint(dpiY / 96.0 * 18.0));  // ties go to even
  lineHeight_ = rowHeight_ = std::clamp(h, 1, 65535);
  contentWidth_ = std::min(std::max(view_.ClientWidth(), 0), kMaxContentWidth);
  visibleRowCount_ = std::max(1, view_.ClientHeight() / rowHeight_);
  GrowSlots();
  std::fill(slots_.begin(), slots_.end(), -2);
}

// Counts a partly visible last row as a row: with 18-pixel rows a height of 120 gives 7 and 108
// gives 6. The result is at least 1, even for height 0.
int TListPaneModel::RowsFor(int height) const {
  height = std::max(height, 0);
  int n = height / rowHeight_;
  if (n == 0 || n * rowHeight_ != height) ++n;
  return n;
}

// The vector only grows, so it may hold stale entries beyond the page. Loops over rows must stop
// at visibleRowCount_, not at slots_.size().
void TListPaneModel::GrowSlots() {
  if (static_cast<int>(slots_.size()) < visibleRowCount_) slots_.resize(visibleRowCount_, -2);
}

// ---------------------------------------------------------------- set-up

void TListPaneModel::SetRowHeight(int height) {
  rowHeight_ = std::clamp(height, 1, 65535);
  int n = RowsFor(view_.ClientHeight());
  bool changed = n != visibleRowCount_;
  visibleRowCount_ = n;
  GrowSlots();
  if (changed) RebuildRows();
}

void TListPaneModel::SetContentWidth(int width) {
  // The width is kept as requested, before any limit, because HandleResize works out the effective
  // width again from it when the client width changes.
  requestedContentWidth_ = width;
  width = std::min(std::max(width, view_.ClientWidth()), kMaxContentWidth);
  bool changed = width != contentWidth_;
  contentWidth_ = width;
  UpdateHorzScrollBar(changed);
  if (changed) view_.Invalidate();
}

void TListPaneModel::Reset(bool invalidate) {
  itemCount_ = 0;
  // A top row of -1 means that the page has no place yet; the next sync puts it at row 0.
  topRow_ = -1;
  topItem_ = -1;
  ClearSelection(true);
  // The offsets are zeroed before the bars are updated, so the ScrollToX(0) reached through
  // ResetHeaderScroll finds nothing to do and returns.
  hOffset_ = vOffset_ = 0;
  std::fill(slots_.begin(), slots_.end(), -2);
  UpdateHorzScrollBar(true);
  UpdateVertScrollBar(true);
  ResetHeaderScroll();
  if (invalidate) view_.Invalidate();
}

void TListPaneModel::HandleResize() {
  int old = visibleRowCount_;
  visibleRowCount_ = RowsFor(view_.ClientHeight());
  GrowSlots();
  // Keeps the pinned row at about the same relative height: offset 4 on a page of 10 rows becomes
  // 4 * 5 / 10 = 2 on a page of 5.
  if (pinnedOffset_ != -1 && old > 0) pinnedOffset_ = pinnedOffset_ * visibleRowCount_ / old;
  if (host_.AppClosing()) return;
  RebuildRows();
  // The floor of the content width is the client width of now: a narrower
  // pane must not keep a bar for the width it had before.
  int width = std::min(std::max(requestedContentWidth_, view_.ClientWidth()), kMaxContentWidth);
  if (width != contentWidth_) {
    contentWidth_ = width;
    view_.Invalidate();
  }
  UpdateHorzScrollBar(true);
  // The bar's page follows the client height even when no row moved.
  UpdateVertScrollBar(true);
}

void TListPaneModel::RebuildRows() {
  if (IsWebTab()) {
    SyncWebRows();
  } else {
    host_.RunWithResultList([this](IItemList* list) { SyncWithList(list); });
  }
}

void TListPaneModel::SetSortSpec(const TSortSpec& spec) {
  // The comparison must come before the copy replaces the old order. The first call counts as a
  // change, and the callback at the end already finds the new order in place.
  bool changed = !sortSpec_ || !sortSpec_->SameAs(spec);
  sortSpec_ = TSortSpec::CreateCopy(spec);
  // A new order starts the list over from its top row unless a row is
  // pinned; the selection goes with the focus, so the next rows chosen are
  // selected and focused together. The same order again (a click on the
  // current tab's button) changes nothing.
  if (changed && pinnedOffset_ == -1) {
    topRow_ = 0;
    topItem_ = -1;
    ClearSelection(true);
  }
  if (changed && onSortChange_) onSortChange_();
}

// ---------------------------------------------------------------- scrolling

void TListPaneModel::ScrollBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  int oldX = hOffset_, oldY = vOffset_;
  hOffset_ += dx;
  vOffset_ += dy;
  ApplyScroll(oldX, oldY, nullptr, false);
}

// A caller that already holds the list passes it on so that the rows are refilled from that same
// list. With null, ApplyScroll asks the host for one if the vertical offset changes.
void TListPaneModel::ScrollTo(int x, int y, IItemList* list) {
  if (x == hOffset_ && y == vOffset_) return;
  int oldX = hOffset_, oldY = vOffset_;
  hOffset_ = x;
  vOffset_ = y;
  ApplyScroll(oldX, oldY, list, list != nullptr);
}

void TListPaneModel::ScrollToX(int x) {
  ScrollTo(x, vOffset_, nullptr);
}

void TListPaneModel::ApplyScroll(int oldX, int oldY, IItemList* list, bool haveList) {
  // The upper limit is applied before the lower one: when the content is narrower than the client
  // area the limit is negative, and the next line turns it into 0.
  if (hOffset_ > contentWidth_ - view_.ClientWidth()) hOffset_ = contentWidth_ - view_.ClientWidth();
  if (hOffset_ < 0) hOffset_ = 0;
  if (hOffset_ != oldX) {
    ScrollHeaderBy(oldX - hOffset_);
    UpdateHorzScrollBar(true);
  }
  if (vOffset_ != oldY) {
    int64_t total = static_cast<int64_t>(rowHeight_) * itemCount_;
    vOffset_ = static_cast<int>(std::clamp<int64_t>(vOffset_, 0, total));
    // Snaps down to a whole row: with 18-pixel rows an offset of 50 becomes 36, which makes row 2
    // the top row. ClampTopRow may then choose an offset between rows at the end of the list.
    vOffset_ -= vOffset_ % rowHeight_;
    topRow_ = vOffset_ / rowHeight_;
    ClampTopRow();
    // Forgetting the top item makes SyncWithList take topRow_ as the place to show; otherwise it
    // would look up the old top item and undo the scroll. Clearing pinned_ goes with this, as the
    // sync picks a new pin on the new page.
    topItem_ = -1;
    pinned_ = -1;
    if (IsWebTab()) {
      SyncWebRows();
    } else if (haveList) {
      SyncWithList(list);
    } else {
      host_.RunWithResultList([this](IItemList* l) { SyncWithList(l); });
    }
    if (vOffset_ != oldY) UpdateVertScrollBar(true);
  }
  // The distance is computed last because the clamping and the sync above can both change the
  // offsets that were asked for.
  if (hOffset_ != oldX || vOffset_ != oldY) view_.ScrollPixels(oldX - hOffset_, oldY - vOffset_);
}

// Stops the page at the end of the list and lines the last row up with the bottom edge. With 100
// rows of 18 pixels and a client height of 120 (7 rows), the top row becomes 93 and the offset
// 1800 - 120 = 1680, so the top row is cut by 6 pixels.
void TListPaneModel::ClampTopRow() {
  if (itemCount_ > 0 && vOffset_ > 0 && topRow_ >= itemCount_ - visibleRowCount_) {
    topRow_ = std::max(0, itemCount_ - visibleRowCount_);
    int64_t total = static_cast<int64_t>(rowHeight_) * itemCount_;
    if (view_.ClientHeight() < rowHeight_ * visibleRowCount_)
      vOffset_ = static_cast<int>(std::max<int64_t>(0, total - view_.ClientHeight()));
    else
      vOffset_ = rowHeight_ * topRow_;
  }
}

void TListPaneModel::ScrollHeaderBy(int delta) {
  IListColumnStrip* strip = host_.CurrentStrip();
  if (!strip) return;
  int hs = strip->HeaderScroll() + delta;
  // The strip's scroll may not become positive, so the move is shortened by the excess: at -10 a
  // delta of 30 would give 20, hence the panels move by 10 and the scroll ends at 0.
  if (hs > 0) {
    delta -= hs;
    hs = 0;
  }
  strip->SetHeaderScroll(hs);
  if (delta != 0) strip->ScrollChildrenBy(delta);
}

void TListPaneModel::ResetHeaderScroll() {
  if (IListColumnStrip* strip = host_.CurrentStrip()) {
    int hs = strip->HeaderScroll();
    strip->SetHeaderScroll(0);
    if (hs != 0) strip->ScrollChildrenBy(-hs);
  }
  // The strip already stands at 0, so the header step inside this scroll shortens its move to
  // nothing and the panels are not moved twice. ApplyScroll may come back here through
  // UpdateHorzScrollBar, but by then hOffset_ is 0 and ScrollToX returns at once, which ends the
  // recursion.
  ScrollToX(0);
}

void TListPaneModel::UpdateHorzScrollBar(bool /*redraw*/) {
  if (view_.ClientWidth() >= contentWidth_) {
    view_.SetScrollBar(TScrollBarKind::Horizontal, false, 0, 0, 0);
    ResetHeaderScroll();
  } else {
    // The page is one more than the client width so that the bar's largest position equals the
    // scroll limit: content 600 and client 400 give 600 - 401 + 1 = 200.
    view_.SetScrollBar(TScrollBarKind::Horizontal, true, contentWidth_, std::max(0, view_.ClientWidth() + 1),
                       hOffset_);
  }
}

void TListPaneModel::UpdateVertScrollBar(bool /*redraw*/) {
  // Row height times count is computed in 64 bits, since a long list can exceed the int range; the
  // bar then gets at most INT32_MAX.
  int64_t total = static_cast<int64_t>(rowHeight_) * itemCount_;
  if (view_.ClientHeight() < total) {
    view_.SetScrollBar(TScrollBarKind::Vertical, true, static_cast<int>(std::min<int64_t>(total, INT32_MAX)),
                       std::max(0, view_.ClientHeight() + 1), vOffset_);
  } else {
    view_.SetScrollBar(TScrollBarKind::Vertical, false, 0, 0, 0);
  }
}

void TListPaneModel::HandleScroll(TScrollBarKind kind, TScrollCode code, int track) {
  bool h = kind == TScrollBarKind::Horizontal;
  int line = h ? kHorzLine : rowHeight_;
  // A vertical page is the client height, which ApplyScroll snaps to a row. From offset 0 with a
  // height of 120 and 18-pixel rows, page down lands on 108, so the partly visible row 6 becomes
  // the top row.
  int page = h ? view_.ClientWidth() : view_.ClientHeight();
  auto go = [&](int pos) {
    if (h)
      ScrollTo(pos, vOffset_, nullptr);
    else
      ScrollTo(hOffset_, pos, nullptr);
  };
  switch (code) {
    case TScrollCode::LineUp:
      h ? ScrollBy(-line, 0) : ScrollBy(0, -line);
      break;
    case TScrollCode::LineDown:
      h ? ScrollBy(line, 0) : ScrollBy(0, line);
      break;
    case TScrollCode::PageUp:
      h ? ScrollBy(-page, 0) : ScrollBy(0, -page);
      break;
    case TScrollCode::PageDown:
      h ? ScrollBy(page, 0) : ScrollBy(0, page);
      break;
    case TScrollCode::Top:
      go(0);
      break;
    case TScrollCode::Bottom:
      // Horizontally the control's width, as the original did; ApplyScroll
      // clamps it.
      go(h ? view_.ControlWidth()
           : static_cast<int>(std::min<int64_t>(static_cast<int64_t>(rowHeight_) * itemCount_, INT32_MAX)));
      break;
    case TScrollCode::ThumbPosition:
    case TScrollCode::ThumbTrack:
      // While this is set, MouseMove does not take a held button for a drag of the selection;
      // EndScroll clears it.
      tracking_ = true;
      go(track);
      break;
    case TScrollCode::EndScroll:
      tracking_ = false;
      break;
  }
}

bool TListPaneModel::MouseWheel(int delta) {
  if (!view_.HasFocus()) return false;
  if (view_.ClientHeight() < static_cast<int64_t>(rowHeight_) * itemCount_)
    ScrollBy(0, -(delta / 120) * view_.WheelScrollLines() * rowHeight_);
  return true;
}

// ---------------------------------------------------------------- web tab

int32_t TListPaneModel::WebItemForPosition(int32_t position) const {
  bool backward =
      sortSpec_ && sortSpec_->GetCount() > 0 && sortSpec_->GetItem(0) && sortSpec_->GetItem(0)->Backward;
  return backward ? position : itemCount_ - 1 - position;
}

bool TListPaneModel::WebItemShown(int32_t item) const {
  if (item < 0 || item >= itemCount_ || topRow_ < 0) return false;
  const int32_t position = WebItemForPosition(item);  // the rule is its own inverse
  return position >= topRow_ && position < topRow_ + visibleRowCount_;
}

void TListPaneModel::SetWebResultCount(int32_t count) {
  bool changed = count != itemCount_;
  itemCount_ = std::max(count, 0);
  GrowSlots();
  SyncWebRows();
  if (changed) UpdateVertScrollBar(true);
}

void TListPaneModel::SyncWebRows() {
  if (itemCount_ <= 0) return;
  bool moved = false;
  if (topRow_ == -1) {
    topRow_ = 0;
    vOffset_ = 0;
    ClampTopRow();
    moved = true;
  }
  bool changed = false;
  for (int i = 0; i < visibleRowCount_; ++i) {
    int64_t pos = static_cast<int64_t>(topRow_) + i;
    int32_t v = pos < itemCount_ ? WebItemForPosition(static_cast<int32_t>(pos)) : -2;
    if (slots_[i] != v) changed = true;
    slots_[i] = v;
  }
  topItem_ = visibleRowCount_ > 0 ? slots_[0] : -1;
  // With no focus the top row is selected alone and focused. The focus is assigned after
  // ClearSelection(true) because that call sets it to -1.
  if (focused_ == -1) {
    ClearSelection(true);
    focused_ = topItem_;
    SelectItem(topItem_);
  }
  host_.UpdateStatusCounts();
  if (changed) view_.Invalidate();
  if (moved) UpdateVertScrollBar(true);
}

void TListPaneModel::MirrorFocusedWebItem() {
  // After the flip the same row holds the mirrored number, so the focus keeps its row: with 10
  // results, item 9 on row 0 becomes item 0.
  if (focused_ != -1) focused_ = itemCount_ - 1 - focused_;
  SyncWebRows();
}

// ---------------------------------------------------------------- queries

int32_t TListPaneModel::ItemAtPosition(int32_t position, IItemList* list) const {
  if (position < 0) return -1;
  if (IsWebTab()) return position < itemCount_ ? WebItemForPosition(position) : -1;
  if (!list || position >= list->Count()) return -1;
  return list->Item(position);
}

int32_t TListPaneModel::PositionOfItem(int32_t item, IItemList* list) const {
  if (item < 0) return -1;
  if (IsWebTab()) return item < itemCount_ ? WebItemForPosition(item) : -1;
  if (!list) return -1;
  return list->IndexOf(item);
}

int32_t TListPaneModel::FocusedPosition(IItemList* list) {
  if (focused_ < 0 || !list) return -1;
  if (!IsWebTab()) {
    const int32_t count = list->Count();
    const int32_t top = std::max<int32_t>(topRow_, 0);
    // The bound is the given list's own count, because topRow_ may stem from a longer list shown
    // before. The scan takes in one row beyond the page and then falls back to the full lookup.
    for (int32_t p = top; p < count && p <= top + visibleRowCount_; ++p)
      if (list->Item(p) == focused_) return p;
  }
  return list->IndexOf(focused_);
}

int32_t TListPaneModel::NextItem(int32_t item, IItemList* list) const {
  int32_t p = PositionOfItem(item, list);
  if (p < 0) return -1;
  return ItemAtPosition(p + 1, list);
}

bool TListPaneModel::ItemAtPoint(int x, int y, int32_t& position, int32_t& item) const {
  (void)x;
  position = -1;
  item = -1;
  int64_t p = (static_cast<int64_t>(y) + vOffset_) / rowHeight_;
  // The sign is tested on the sum, not on p: division truncates toward zero, so a point 5 pixels
  // above the list would otherwise count as row 0.
  if (y + static_cast<int64_t>(vOffset_) < 0 || p >= itemCount_) return false;
  int32_t it = -1;
  if (IsWebTab()) {
    it = WebItemForPosition(static_cast<int32_t>(p));
  } else {
    // On a list tab the answer comes from the rows last filled in, which needs no access to the
    // list. A slot of -2 fails the test for negative items below.
    int64_t slot = p - topRow_;
    if (topRow_ < 0 || slot < 0 || slot >= visibleRowCount_) return false;
    it = slots_[slot];
  }
  if (it < 0) return false;
  position = static_cast<int32_t>(p);
  item = it;
  return true;
}

int TListPaneModel::ColumnAtPoint(int x, int y, int& width) {
  width = 0;
  int64_t yy = static_cast<int64_t>(y) + vOffset_;
  if (yy < 0 || yy / rowHeight_ >= itemCount_) return -1;
  IListColumnStrip* strip = host_.CurrentStrip();
  if (!strip) return -1;
  int row = static_cast<int>(yy % rowHeight_) / std::max(1, lineHeight_);
  if (row >= strip->RowCount()) return -1;
  int64_t target = static_cast<int64_t>(x) + hOffset_;
  int64_t sum = 0;
  for (int i = 0, n = strip->ItemCount(row); i < n; ++i) {
    sum += strip->ItemWidth(row, i);
    // The right edge belongs to the next column: with widths 200 and 150, a target of 200 falls
    // into the second one.
    if (sum > target) {
      int col = strip->ItemColumn(row, i);
      if (col < 0) return -1;
      width = strip->ItemWidth(row, i);
      return col;
    }
  }
  return -1;
}

void TListPaneModel::ForEachPaintedRow(const std::function<void(int slot, int y, int32_t item)>& fn) const {
  if (topRow_ == -1 || itemCount_ <= 0) return;
  // The first row starts above the client area when the offset is not a whole row: an offset of
  // 1680 with 18-pixel rows gives y = -6.
  int y = -(vOffset_ % rowHeight_);
  for (int i = 0; i < visibleRowCount_; ++i, y += rowHeight_) fn(i, y, slots_[i]);
}

int TListPaneModel::GetColumnTextWidth(int column, IItemList* list) {
  int widest = 10;
  if (!list) return widest;
  for (int32_t i = 0, n = list->Count(); i < n; ++i) {
    int32_t item = list->Item(i);
    if (item < 0) continue;
    widest = std::max(widest, view_.TextWidth(host_.ItemColumnText(column, item)));
  }
  return widest;
}

std::string TListPaneModel::HintAt(int x, int y) {
  int width = 0;
  int column = ColumnAtPoint(x, y, width);
  if (column < 0) return {};
  int32_t pos, item;
  if (!ItemAtPoint(x, y, pos, item)) return {};
  std::string text = host_.ItemColumnText(column, item);
  // A hint appears only for text wider than its column. The cell is remembered so that MouseMove
  // can withdraw the hint once the pointer reaches another one.
  if (view_.TextWidth(text) <= width) return {};
  hintShown_ = true;
  hintItem_ = item;
  hintColumn_ = column;
  return CutHintText(text);
}

void TListPaneModel::MouseMove(int x, int y, bool buttonHeld) {
  // A repeated event at the same position is dropped, so it neither touches the hint nor starts a
  // drag.
  if (x == lastMouseX_ && y == lastMouseY_) return;
  if (hintShown_) {
    int32_t pos, item;
    if (!ItemAtPoint(x, y, pos, item)) item = -1;
    int width;
    int column = ColumnAtPoint(x, y, width);
    if (item != hintItem_ || column != hintColumn_) {
      hintShown_ = false;
      hintItem_ = -1;
      hintColumn_ = -1;
      view_.HideHint();
    }
  }
  lastMouseX_ = x;
  lastMouseY_ = y;
  if (buttonHeld && !tracking_) {
    dragStarted_ = true;
    host_.StartDragSelection();
  }
}

// ---------------------------------------------------------------- selection

void TListPaneModel::SelectItem(int32_t item) {
  if (item < 0) return;
  if (sel_.Set(item, true) && onSelectionChange_) onSelectionChange_(item);
}

void TListPaneModel::ToggleSelected(int32_t item) {
  if (item < 0) return;
  // An item at or beyond the set's present capacity is handled as unselected, so toggling it means
  // selecting it.
  if (item >= sel_.Capacity()) {
    SelectItem(item);
    return;
  }
  sel_.Set(item, !sel_.Get(item));
  if (onSelectionChange_) onSelectionChange_(item);
}

// With reset the focus and the pin go too; without it they stay, which lets Shift operations
// rebuild a range around them. The anchor survives in both cases. The callback comes last, with -1
// for no item, so it sees the finished state.
void TListPaneModel::ClearSelection(bool reset) {
  bool any = sel_.Count() > 0;
  if (any) sel_.ClearAll();
  if (reset) {
    focused_ = -1;
    follow_ = false;
    pinnedOffset_ = -1;
    pinned_ = -1;
  }
  if (any && onSelectionChange_) onSelectionChange_(-1);
}

// Takes the two ends in either order and leaves the focus on `to`: from 7 to 3 selects positions 3
// to 7 and focuses 3. A start of -1 is raised to 0.
void TListPaneModel::SelectRange(int32_t from, int32_t to, IItemList* list) {
  focused_ = ItemAtPosition(to, list);
  int32_t lo = std::min(from, to), hi = std::max(from, to);
  for (int32_t p = std::max(lo, 0); p <= hi; ++p) {
    int32_t item = ItemAtPosition(p, list);
    if (item == -1 && !IsWebTab() && p >= ListCount(list)) break;
    SelectItem(item);
  }
}

void TListPaneModel::SelectPosition(int32_t position, IItemList* list, bool clear) {
  // This clears the pin as well, so callers that want one must set it after this method, as
  // AfterMove and GoToFirst do.
  if (clear) ClearSelection(true);
  int32_t item = ItemAtPosition(position, list);
  SelectItem(item);
  focused_ = item;
  view_.RedrawNow();
}

void TListPaneModel::SelectAll() {
  host_.RunWithResultList([this](IItemList* list) {
    int32_t n = IsWebTab() ? itemCount_ : ListCount(list);
    if (n <= 0) return;
    SelectRange(0, n - 1, list);
    view_.Invalidate();
    focused_ = ItemAtPosition(n - 1, list);
  });
}

void TListPaneModel::CenterOnItem(int32_t item, IItemList* list) {
  if (!list || item < 0 || !list->IsInList(item)) return;
  int32_t pos = list->IndexOf(item);
  // Puts half a page above the item: position 50 with 7 visible rows gives top row 47. Close to
  // the end of the list, ApplyScroll moves the page back to fit.
  topRow_ = std::max(0, pos - visibleRowCount_ / 2);
  topItem_ = ItemAtPosition(topRow_, list);
  ScrollTo(hOffset_, rowHeight_ * topRow_, list);
}

bool TListPaneModel::FirstSelectedInList(IItemList* list, int32_t& item, int32_t& position) {
  item = position = -1;
  if (!list || sel_.Count() == 0) return false;
  int32_t n = list->Count();
  // With 1000 rows the lookups are used for up to 124 selected items. They come in item-number
  // order, not list order, so the smallest position has to be tracked over all of them.
  if (sel_.Count() < n / 8) {
    // Few selected: look each one up instead of walking the whole list.
    for (int32_t b = sel_.First(); b != -1; b = sel_.Next(b)) {
      int32_t p = list->IndexOf(b);
      if (p >= 0 && (position == -1 || p < position)) position = p;
    }
    if (position != -1) item = list->Item(position);
    return position != -1;
  }
  for (int32_t p = 0; p < n; ++p) {
    if (sel_.Get(list->Item(p))) {
      position = p;
      item = list->Item(p);
      return true;
    }
  }
  return false;
}

int32_t TListPaneModel::NextSelectedInList(int32_t item, IItemList* list) {
  if (!list || item < 0) return -1;
  int32_t from = list->IndexOf(item);
  if (from < 0) return -1;
  int32_t n = list->Count();
  // The same choice as in FirstSelectedInList, measured against the rows left after `item`. The
  // test p > from leaves out the item itself and everything before it.
  if (sel_.Count() < (n - from) / 8) {
    int32_t best = -1;
    for (int32_t b = sel_.First(); b != -1; b = sel_.Next(b)) {
      int32_t p = list->IndexOf(b);
      if (p > from && (best == -1 || p < best)) best = p;
    }
    return best == -1 ? -1 : list->Item(best);
  }
  for (int32_t p = from + 1; p < n; ++p) {
    int32_t it = list->Item(p);
    if (sel_.Get(it)) return it;
  }
  return -1;
}

int32_t TListPaneModel::NextUnselectedPosition(int32_t item, IItemList* list) {
  if (!list || item < 0) return -1;
  int32_t from = list->IndexOf(item);
  if (from < 0) return -1;
  for (int32_t p = from + 1, n = list->Count(); p < n; ++p) {
    int32_t it = list->Item(p);
    if (it >= 0 && !sel_.Get(it)) return p;
  }
  return -1;
}

// ---------------------------------------------------------------- keyboard

void TListPaneModel::Pin(int32_t item, int32_t position) {
  follow_ = true;
  pinnedOffset_ = position - topRow_;
  pinned_ = item;
}

void TListPaneModel::AfterMove(IItemList* list, int32_t p, bool clear) {
  // Shift rebuilds the range from the fixed anchor on each step, so moving back toward the anchor
  // shrinks it. Any other move makes the new row the anchor.
  if (view_.KeyModifiers().shift && anchor_ != -1) {
    ClearSelection(false);
    SelectRange(PositionOfItem(anchor_, list), p, list);
  } else {
    SelectPosition(p, list, clear);
    anchor_ = focused_;
  }
  Pin(focused_, p);
}

void TListPaneModel::MoveDown(IItemList* list, bool clear) {
  int32_t p = PositionOfItem(focused_, list);
  int32_t count = IsWebTab() ? itemCount_ : ListCount(list);
  if (p >= count - 1) return;
  itemCount_ = count;
  ++p;
  AfterMove(list, p, clear);
  // Only fully visible rows count here: with a height of 120, 18-pixel rows and top row 10,
  // position 16 already scrolls. The row is selected by then, so the sync during the scroll can
  // find and pin it on the new page.
  if (p >= view_.ClientHeight() / rowHeight_ + topRow_) ScrollBy(0, rowHeight_);
}

void TListPaneModel::MoveUp(IItemList* list, bool clear) {
  int32_t p = PositionOfItem(focused_, list);
  if (p <= 0) return;
  --p;
  // A top row that is cut at its upper edge also counts as out of view. The scroll comes before
  // Pin, because a row just above the page would get offset -1, the value that means no pin.
  if (p < topRow_ || (p == topRow_ && static_cast<int64_t>(topRow_) * rowHeight_ < vOffset_))
    ScrollBy(0, -rowHeight_);
  AfterMove(list, p, clear);
}

void TListPaneModel::HandleDownKey(IItemList* list) {
  MoveDown(list, !view_.KeyModifiers().shift);
  view_.TakeFocus();
}

void TListPaneModel::HandleUpKey(IItemList* list) {
  MoveUp(list, !view_.KeyModifiers().shift);
  view_.TakeFocus();
}

void TListPaneModel::GoToFirst(IItemList* list) {
  ScrollTo(hOffset_, 0, list);
  SelectPosition(0, list, true);
  follow_ = true;
  pinnedOffset_ = 0;
  pinned_ = focused_;
}

void TListPaneModel::GoToLast(IItemList* list) {
  int32_t count = IsWebTab() ? itemCount_ : ListCount(list);
  itemCount_ = count;
  SelectPosition(count - 1, list, true);
  follow_ = true;
  // Selecting before scrolling matters: on a list tab, the sync inside ScrollTo looks for the
  // selected row on the last page and replaces this provisional offset with its real one.
  pinnedOffset_ = visibleRowCount_;
  pinned_ = focused_;
  ScrollTo(hOffset_, static_cast<int>(std::min<int64_t>(static_cast<int64_t>(count) * rowHeight_, INT32_MAX)),
           list);
}

void TListPaneModel::HandleHomeKey(IItemList* list) {
  if ((IsWebTab() ? itemCount_ : ListCount(list)) <= 0) return;
  TKeyMods m = view_.KeyModifiers();
  if (m.shift) {
    // Shift alone replaces the selection, while Ctrl+Shift adds the range to it. The focused row
    // is the range's end, so it keeps the focus.
    if (!m.ctrl) ClearSelection(false);
    SelectRange(0, PositionOfItem(focused_, list), list);
    view_.Invalidate();
  } else {
    GoToFirst(list);
    anchor_ = focused_;
  }
}

void TListPaneModel::HandleEndKey(IItemList* list) {
  int32_t count = IsWebTab() ? itemCount_ : ListCount(list);
  if (count <= 0) return;
  TKeyMods m = view_.KeyModifiers();
  if (m.shift) {
    if (!m.ctrl) ClearSelection(false);
    SelectRange(PositionOfItem(focused_, list), count - 1, list);
    view_.Invalidate();
  } else {
    GoToLast(list);
    anchor_ = focused_;
  }
}

void TListPaneModel::HandlePageKey(IItemList* list, bool down) {
  // The scroll comes first because topItem_ must already be the top of the new page: it is
  // selected below or, with Shift, becomes the far end of the range to the focused row.
  ScrollBy(0, down ? view_.ClientHeight() : -view_.ClientHeight());
  if ((IsWebTab() ? itemCount_ : ListCount(list)) <= 0) return;
  TKeyMods m = view_.KeyModifiers();
  if (m.shift) {
    if (!m.ctrl) ClearSelection(false);
    SelectRange(PositionOfItem(topItem_, list), PositionOfItem(focused_, list), list);
    view_.Invalidate();
  } else {
    int32_t p = PositionOfItem(topItem_, list);
    SelectPosition(p, list, true);
    Pin(topItem_, p);
    anchor_ = focused_;
  }
}

void TListPaneModel::NavigationKey(TListNavKey key) {
  // The whole key runs inside one callback, so lookups, selection and any scroll with this list
  // see the same order.
  host_.RunWithResultList([this, key](IItemList* list) {
    switch (key) {
      case TListNavKey::Up:
        HandleUpKey(list);
        break;
      case TListNavKey::Down:
        HandleDownKey(list);
        break;
      case TListNavKey::PageUp:
        HandlePageKey(list, false);
        break;
      case TListNavKey::PageDown:
        HandlePageKey(list, true);
        break;
      case TListNavKey::Home:
        HandleHomeKey(list);
        break;
      case TListNavKey::End:
        HandleEndKey(list);
        break;
    }
  });
}

// ---------------------------------------------------------------- mouse

void TListPaneModel::CountClickAndRedraw() {
  host_.CountClick();
  view_.RedrawNow();
}

void TListPaneModel::ShiftSelectTo(IItemList* list, int32_t position) {
  // Without an anchor the range starts at the focused row. ShiftSelectTo leaves the anchor alone,
  // so a further Shift+click starts from the same end.
  int32_t from = PositionOfItem(anchor_ != -1 ? anchor_ : focused_, list);
  if (!leftMods_.ctrl) ClearSelection(false);
  SelectRange(from, position, list);
  Pin(focused_, position);
}

void TListPaneModel::LeftPress(int x, int y, TKeyMods mods) {
  leftMods_ = mods;
  int32_t p, item;
  if (ItemAtPoint(x, y, p, item)) {
    if (!mods.shift) anchor_ = -1;
    if (sel_.Count() > 0) {
      if (mods.shift) {
        host_.RunWithResultList([this, p](IItemList* list) { ShiftSelectTo(list, p); });
        if (anchor_ == -1) anchor_ = focused_;
      } else if (!mods.ctrl) {
        if (!IsSelected(item)) ClearSelection(true);
        SelectItem(item);
        focused_ = item;
        anchor_ = focused_;
        Pin(focused_, p);
      }
    } else {
      ClearSelection(true);
      SelectItem(item);
      focused_ = item;
      anchor_ = focused_;
      Pin(focused_, p);
    }
    CountClickAndRedraw();
  }
  dragStarted_ = false;
  view_.TakeFocus();
}

void TListPaneModel::LeftRelease(int x, int y) {
  int32_t p, item;
  if (sel_.Count() == 0 || !ItemAtPoint(x, y, p, item)) return;
  if (leftMods_.ctrl && !leftMods_.shift) {
    // A Ctrl press with nothing selected has just selected this row, and toggling it now would
    // undo that. The sole selected row therefore stays selected.
    if (sel_.Count() <= 1 && IsSelected(item)) return;
    ToggleSelected(item);
    if (IsSelected(item)) Pin(item, p);
    CountClickAndRedraw();
    anchor_ = item;
  } else if (!leftMods_.shift && sel_.Count() >= 2) {
    ClearSelection(true);
    SelectItem(item);
    focused_ = item;
    CountClickAndRedraw();
    anchor_ = focused_;
  }
}

void TListPaneModel::RightPress(int x, int y, TKeyMods mods) {
  rightMods_ = mods;
  int32_t p, item;
  // A press on a row that is already selected keeps the whole selection, so the context menu opens
  // with it intact.
  if (ItemAtPoint(x, y, p, item) && !mods.shift && !mods.ctrl && !IsSelected(item)) {
    ClearSelection(true);
    SelectItem(item);
    focused_ = item;
    Pin(item, p);
    CountClickAndRedraw();
  }
  dragStarted_ = false;
  view_.TakeFocus();
}

void TListPaneModel::RightRelease(int x, int y) {
  int32_t p, item;
  if (ItemAtPoint(x, y, p, item) && (rightMods_.shift || !rightMods_.ctrl) && !IsSelected(item)) {
    ClearSelection(true);
    SelectItem(item);
    Pin(item, p);
    CountClickAndRedraw();
  }
  host_.ShowContextMenu(x, y);
}

void TListPaneModel::DoubleClick() {
  int32_t item = FirstSelected();
  if (item != -1) host_.OpenResultItem(item, true);
}

void TListPaneModel::FocusIn() {
  host_.ListPaneEnter();
  view_.Invalidate();
}

void TListPaneModel::FocusOut() {
  host_.ListPaneExit();
  view_.Invalidate();
}

// ---------------------------------------------------------------- re-synchronisation

void TListPaneModel::SyncWithList(IItemList* list) {
  int32_t count = 0;
  if (list) {
    list->SetActiveTapeHead(0);
    count = std::max(list->Count(), 0);
  }
  // Taken before the focus can be dropped below, as the old row may still have to be deselected
  // when the selection moves to the pinned one.
  int32_t oldFocus = focused_;
  bool countChanged = count != itemCount_;
  itemCount_ = count;
  bool topMoved = false;
  bool slotChanged = false;

  if (count <= 0) {
    if (countChanged) {
      // Reset sets the horizontal offset to 0, so it is saved and restored around the call. A list
      // that was already empty skips all this.
      int x = hOffset_;
      Reset(true);
      ScrollToX(x);
      view_.RedrawNow();
      UpdateVertScrollBar(true);
    }
    return;
  }

  // A changed count drops the focus and starts from row 0, but the pin step below still moves the
  // page to the pinned item if the list contains it.
  if (countChanged && pinned_ != -1 && sel_.Count() <= 1) {
    topRow_ = 0;
    topItem_ = list->Item(0);
    focused_ = -1;
  }
  if (focused_ != -1 && !list->IsInList(focused_)) {
    focused_ = -1;
    ClampTopRow();
  }
  int32_t newTop = topRow_;
  // topItem_ is -1 right after a scroll, and then the row number counts. Otherwise the page
  // follows the item to its new position, or goes to the top if it is gone.
  if (topItem_ != -1)
    newTop = list->IsInList(topItem_) ? list->IndexOf(topItem_) : 0;
  else if (topRow_ == -1)
    newTop = 0;

  // After a scroll the pin is chosen anew: the first selected row on the page or, failing that,
  // the middle one, which is offset 3 of 7 rows. The selection follows the pin only in the first
  // case.
  if (pinnedOffset_ != -1 && topItem_ == -1) {
    int n = std::min<int32_t>(visibleRowCount_, count);
    pinnedOffset_ = n / 2;
    pinned_ = ItemAtPosition(newTop + n / 2, list);
    for (int i = 0; i < n; ++i) {
      int32_t it = ItemAtPosition(newTop + i, list);
      if (IsSelected(it)) {
        pinned_ = it;
        pinnedOffset_ = i;
        break;
      }
    }
    follow_ = IsSelected(pinned_);
  }

  if (pinnedOffset_ != -1 && sel_.Count() <= 1) {
    int32_t target;
    if (pinned_ != -1 && list->IsInList(pinned_)) {
      target = pinned_;
      newTop = std::max(0, list->IndexOf(pinned_) - pinnedOffset_);
    } else {
      int32_t top = std::max(topRow_, 0);
      // The pinned item is gone, so whatever now stands on its screen row takes its place. With
      // top 10, offset 3 and 12 items, position 13 does not exist and position 3 of the first page
      // is used; with 2 items the offset shrinks to 1.
      if (top + pinnedOffset_ >= count) top = 0;
      if (top + pinnedOffset_ >= count) pinnedOffset_ = count - 1;
      topRow_ = top;
      newTop = top;
      target = ItemAtPosition(top + pinnedOffset_, list);
    }
    if (follow_) {
      if (oldFocus != -1 && IsSelected(oldFocus) && oldFocus != target) ToggleSelected(oldFocus);
      SelectItem(target);
      // After a scroll topItem_ is -1 and the focus stays where it was, even off the page.
      if (topItem_ != -1) focused_ = target;
    }
    // Forces the comparison below to see a moved top row, so the pixel offset is recomputed even
    // if the number comes out the same.
    topRow_ = -1;
    topItem_ = -1;
  }

  // A top row left beyond a shorter list starts the page over.
  if (newTop >= count) newTop = 0;
  if (newTop != topRow_) {
    topRow_ = newTop;
    vOffset_ = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(newTop) * rowHeight_, INT32_MAX));
    ClampTopRow();
    topMoved = true;
  }

  for (int i = 0; i < visibleRowCount_; ++i) {
    int64_t pos = static_cast<int64_t>(topRow_) + i;
    int32_t v = pos < count ? list->Item(static_cast<int32_t>(pos)) : -2;
    if (slots_[i] != v) slotChanged = true;
    slots_[i] = v;
  }
  // Kept for the next sync, which finds the page again by this item.
  topItem_ = visibleRowCount_ > 0 ? slots_[0] : -1;
  if (topItem_ == -2) topItem_ = -1;

  if (focused_ == -1) {
    ClearSelection(true);
    focused_ = topItem_;
    SelectItem(topItem_);
    anchor_ = focused_;
  }
  host_.UpdateStatusCounts();

  if (countChanged || topMoved) UpdateVertScrollBar(true);
  if (slotChanged) view_.Invalidate();
}

}  // namespace j8
