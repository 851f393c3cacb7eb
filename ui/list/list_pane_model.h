#pragma once
// TListPaneModel: everything the result list pane decides, without widgets.
// Geometry (row height from the screen's dpi, visible rows, offsets, the
// last page kept full), scroll bars, the wheel, hints for clipped cells, the
// Web tab's list-less numbering, the selection bit set with the focused,
// anchor and pinned items, the keyboard and mouse rules, and SyncWithList,
// which keeps a single selected item on the same screen row while the list
// grows, shrinks or re-sorts under it.
//
// The widget (TListPane) turns Qt events into the calls below and paints the
// rows that ForEachPaintedRow names; tests drive the model with a fake view,
// host and strip.
//
// Thread: the user-interface thread only.
#include <optional>
#include <vector>

#include "ui/list/list_pane.h"
#include "ui/list/selection_bits.h"

namespace j8 {

class TListPaneModel : public IListPane {
 public:
  TListPaneModel(IListPaneView& view, IListPaneHost& host);

  // The window exists: line height = row height = dpi / 96 x 18 rounded
  // half to even, content width = client width, row slots for the client.
  void CreateWnd(double dpiY);

  // ---- IListPane ----
  void SetRowHeight(int height) override;
  int LineHeight() const override { return lineHeight_; }
  void SetContentWidth(int width) override;
  void SetWebResultCount(int32_t count) override;
  void Reset(bool invalidate) override;
  void HandleResize() override;
  void SetSortSpec(const TSortSpec& spec) override;
  void SetOnSelectionChange(std::function<void(int32_t item)> f) override {
    onSelectionChange_ = std::move(f);
  }
  void SetOnSortChange(std::function<void()> f) override { onSortChange_ = std::move(f); }
  void SyncWithList(IItemList* list) override;
  void ScrollToX(int x) override;
  void CenterOnItem(int32_t item, IItemList* list) override;
  int GetColumnTextWidth(int column, IItemList* list) override;
  void MirrorFocusedWebItem() override;
  bool WebItemShown(int32_t item) const override;
  int32_t ItemCount() const override { return itemCount_; }
  bool IsSelected(int32_t item) const override { return sel_.Get(item); }
  int32_t SelectedCount() const override { return sel_.Count(); }
  int32_t FirstSelected() const override { return sel_.First(); }
  int32_t NextSelected(int32_t item) const override { return sel_.Next(item); }
  bool FirstSelectedInList(IItemList* list, int32_t& item, int32_t& position) override;
  int32_t NextSelectedInList(int32_t item, IItemList* list) override;
  int32_t NextUnselectedPosition(int32_t item, IItemList* list) override;
  int32_t FocusedItem() const override { return focused_; }
  int32_t FocusedPosition(IItemList* list) override;
  void ClearSelection(bool reset) override;
  void SelectAll() override;
  void MoveDown(IItemList* list, bool clear) override;
  void MoveUp(IItemList* list, bool clear) override;
  void GoToFirst(IItemList* list) override;
  void GoToLast(IItemList* list) override;

  // ---- scrolling ----
  void ScrollBy(int dx, int dy);
  void ScrollTo(int x, int y, IItemList* list);
  // A scroll-bar request; `track` is the thumb's position for the thumb codes.
  void HandleScroll(TScrollBarKind kind, TScrollCode code, int track);
  // A wheel turn of `delta` (120 per notch). True when the pane has the
  // focus (the turn is then used up, whether or not anything moved).
  bool MouseWheel(int delta);

  // ---- events ----
  void NavigationKey(TListNavKey key);
  void LeftPress(int x, int y, TKeyMods mods);
  void LeftRelease(int x, int y);
  void RightPress(int x, int y, TKeyMods mods);
  void RightRelease(int x, int y);
  void DoubleClick();
  // `buttonHeld`: the left or right button is down.
  void MouseMove(int x, int y, bool buttonHeld);
  void FocusIn();
  void FocusOut();
  // The hint text for the cell at (x, y): non-empty only when the cell's
  // text is wider than its column (cut to 150 characters and "...").
  std::string HintAt(int x, int y);

  // ---- queries ----
  int32_t ItemAtPosition(int32_t position, IItemList* list) const;
  int32_t PositionOfItem(int32_t item, IItemList* list) const;
  int32_t FirstItem(IItemList* list) const { return ItemAtPosition(0, list); }
  int32_t NextItem(int32_t item, IItemList* list) const;
  bool ItemAtPoint(int x, int y, int32_t& position, int32_t& item) const;
  // Index among the tab's columns of the cell at (x, y) and its width; -1
  // when there is no list position, header row, panel or column there.
  int ColumnAtPoint(int x, int y, int& width);
  // Calls fn(slot, y, item) for each visible row slot, top to bottom; item
  // -2 marks a band below the end of the list. Nothing while the pane has
  // no rows (top row -1 or no items).
  void ForEachPaintedRow(const std::function<void(int slot, int y, int32_t item)>& fn) const;

  // ---- state (for the widget and tests) ----
  int RowHeight() const { return rowHeight_; }
  int ContentWidth() const { return contentWidth_; }
  int VisibleRowCount() const { return visibleRowCount_; }
  int32_t TopRow() const { return topRow_; }
  int32_t TopItem() const { return topItem_; }
  int HorzOffset() const { return hOffset_; }
  int VertOffset() const { return vOffset_; }
  int32_t AnchorItem() const { return anchor_; }
  int32_t PinnedItem() const { return pinned_; }
  int PinnedOffset() const { return pinnedOffset_; }
  bool FollowFlag() const { return follow_; }
  int32_t SlotItem(int slot) const {
    return slot >= 0 && slot < static_cast<int>(slots_.size()) ? slots_[slot] : -2;
  }
  int32_t SelectionCapacity() const { return sel_.Capacity(); }
  bool IsTracking() const { return tracking_; }
  bool IsWebTab() const;
  // Selects one item by number (for callers that know it, like the web rows).
  void SelectItem(int32_t item);
  void ToggleSelected(int32_t item);
  void SelectRange(int32_t from, int32_t to, IItemList* list);
  void SelectPosition(int32_t position, IItemList* list, bool clear) override;

  // Largest content width the pane keeps (its metrics are 16-bit).
  static constexpr int kMaxContentWidth = 65535;

 private:
  void ApplyScroll(int oldX, int oldY, IItemList* list, bool haveList);
  void ClampTopRow();
  void ScrollHeaderBy(int delta);
  void ResetHeaderScroll();
  void UpdateHorzScrollBar(bool redraw);
  void UpdateVertScrollBar(bool redraw);
  int RowsFor(int height) const;
  void GrowSlots();
  void RebuildRows();
  void SyncWebRows();
  int32_t WebItemForPosition(int32_t position) const;
  void HandleDownKey(IItemList* list);
  void HandleUpKey(IItemList* list);
  void HandleHomeKey(IItemList* list);
  void HandleEndKey(IItemList* list);
  void HandlePageKey(IItemList* list, bool down);
  void ShiftSelectTo(IItemList* list, int32_t position);
  void AfterMove(IItemList* list, int32_t p, bool clear);
  void CountClickAndRedraw();
  void Pin(int32_t item, int32_t position);
  int32_t ListCount(IItemList* list) const;

  IListPaneView& view_;
  IListPaneHost& host_;

  int32_t itemCount_ = 0;
  int visibleRowCount_ = 0;
  int contentWidth_ = 0;
  int requestedContentWidth_ = 0;  // the strip's width, before the client's floor
  int lineHeight_ = 18;
  int rowHeight_ = 18;
  int32_t topRow_ = -1;
  int32_t topItem_ = -1;
  int hOffset_ = 0;
  int vOffset_ = 0;
  TSelectionBits sel_;
  int32_t focused_ = -1;
  int32_t pinned_ = -1;
  int pinnedOffset_ = -1;
  bool follow_ = false;
  std::vector<int32_t> slots_;
  int lastMouseX_ = -1, lastMouseY_ = -1;
  bool tracking_ = false;
  bool dragStarted_ = false;
  bool hintShown_ = false;
  int32_t hintItem_ = -1;
  int hintColumn_ = -1;
  std::function<void(int32_t)> onSelectionChange_;
  std::function<void()> onSortChange_;
  std::optional<TSortSpec> sortSpec_;
  TKeyMods leftMods_, rightMods_;
  int32_t anchor_ = -1;
};

// Cuts a hint text to its first 150 characters followed by "..." when it
// is longer (characters, not bytes: a UTF-8 sequence is never split).
std::string CutHintText(const std::string& text);

}  // namespace j8
