#pragma once
// The result list pane as the rest of the window sees it.
//
// The pane is virtual: it never holds the results. It keeps item numbers
// only (which item each visible row shows, which items are selected, which
// one has the focus) and asks the main form for the current sorted item list
// whenever it needs rows (IListPaneHost::RunWithResultList). What it draws
// on and scrolls is an IListPaneView; the columns and their widths belong to
// the current tab's column strip (IListColumnStrip).
//
// IListPane is what the main form calls; IListPaneHost is what the main form
// gives the pane; IListPaneView is the pane's screen (the widget, or a fake
// in tests); IListColumnStrip is the current tab's column strip.
//
// Thread: the user-interface thread only. A list handed to a callback is
// valid only during that callback (it is read under the engine's access
// lock) and is never kept.
#include <cstdint>
#include <functional>
#include <string>

#include "base/sort_spec.h"
#include "index/item_results.h"

namespace j8 {

// The Web tab's id: it has no item list, only numbered web results.
constexpr int32_t kListPaneWebTabId = 1;

enum class TScrollBarKind { Horizontal, Vertical };

// Scroll-bar requests, as the bars and keys send them.
enum class TScrollCode {
  LineUp,
  LineDown,
  PageUp,
  PageDown,
  Top,
  Bottom,
  ThumbPosition,
  ThumbTrack,
  EndScroll
};

// Navigation keys that the pane handles itself; every other key goes to the
// main form (IListPaneHost::ListPaneKeyDown).
enum class TListNavKey { Up, Down, PageUp, PageDown, Home, End };

struct TKeyMods {
  bool shift = false;
  bool ctrl = false;
};

// The current tab's column strip: rows of header panels, left to right.
class IListColumnStrip {
 public:
  virtual ~IListColumnStrip() = default;
  // Number of header rows (text lines per result), at least 1.
  virtual int RowCount() = 0;
  // Number of header panels shown in a row; 0 for a row that does not exist.
  virtual int ItemCount(int row) = 0;
  virtual int ItemWidth(int row, int index) = 0;
  // Index among the tab's columns of the column whose header is that panel;
  // -1 when none.
  virtual int ItemColumn(int row, int index) = 0;
  // The accumulated horizontal scroll of the strip, never positive.
  virtual int HeaderScroll() = 0;
  virtual void SetHeaderScroll(int value) = 0;
  // Moves the strip's header panels by delta pixels (negative: left).
  virtual void ScrollChildrenBy(int delta) = 0;
};

// What the main form gives the pane.
class IListPaneHost {
 public:
  virtual ~IListPaneHost() = default;
  // Runs a forced search step under the engine's access lock and calls fn
  // with the current sorted list (null when there is none), then selects
  // the list's tape head 0 again. Re-entrant: fn may call it again.
  virtual void RunWithResultList(const std::function<void(IItemList* list)>& fn) = 0;
  // The current tab: its database id (-1 for none), its id, its strip
  // (null when it has none).
  virtual int32_t CurrentTabDbId() = 0;
  virtual int32_t CurrentTabId() = 0;
  virtual IListColumnStrip* CurrentStrip() = 0;
  // The cell text of `column` (index among the tab's columns) for an item,
  // as the list shows it.
  virtual std::string ItemColumnText(int column, int32_t item) = 0;
  virtual void UpdateStatusCounts() = 0;
  // A key the pane does not handle itself (`key` is the toolkit's key code,
  // Qt::Key). True when the main form used it; the pane then does nothing
  // more (otherwise Ctrl+A selects every row and Tab moves the focus on).
  virtual bool ListPaneKeyDown(int key, TKeyMods mods) = 0;
  virtual void ListPaneEnter() = 0;
  virtual void ListPaneExit() = 0;
  // `item` is the first selected item; `flag` is always true from the pane.
  virtual void OpenResultItem(int32_t item, bool flag) = 0;
  // The program is closing: resizing no longer rebuilds rows.
  virtual bool AppClosing() = 0;
  // One more click in the "Left Pane" click counter.
  virtual void CountClick() = 0;
  // A mouse button is held and moved over the pane: start a drag of the
  // selection (the copy-and-drag code; may do nothing).
  virtual void StartDragSelection() = 0;
  // The context menu at pane coordinates (the main form owns the menus).
  virtual void ShowContextMenu(int x, int y) = 0;
};

// The pane's screen.
class IListPaneView {
 public:
  virtual ~IListPaneView() = default;
  // The drawing area without the scroll bars.
  virtual int ClientWidth() = 0;
  virtual int ClientHeight() = 0;
  // The whole control, scroll bars included.
  virtual int ControlWidth() = 0;
  // Moves the drawn pixels so that only the uncovered band is repainted.
  virtual void ScrollPixels(int dx, int dy) = 0;
  virtual void Invalidate() = 0;
  // Invalidates and repaints at once.
  virtual void RedrawNow() = 0;
  // A scroll bar in the platform's terms: range 0 .. max, a page of `page`
  // pixels (the largest position is max - page + 1), the position. An
  // invisible bar has everything 0.
  virtual void SetScrollBar(TScrollBarKind kind, bool visible, int max, int page, int pos) = 0;
  virtual bool HasFocus() = 0;
  virtual void TakeFocus() = 0;
  // The state of Shift and Ctrl at the moment an operation runs.
  virtual TKeyMods KeyModifiers() = 0;
  // Lines per wheel notch (the desktop's setting).
  virtual int WheelScrollLines() = 0;
  // Withdraws a shown hint.
  virtual void HideHint() = 0;
  // Width in pixels of a text in the list's font.
  virtual int TextWidth(const std::string& text) = 0;
};

// What the main form calls on the pane.
class IListPane {
 public:
  virtual ~IListPane() = default;

  // ---- set-up ----
  // Rows per result x line height (75 on the Web tab).
  virtual void SetRowHeight(int height) = 0;
  virtual int LineHeight() const = 0;
  // The column strip's total width (0 on the Web tab: the client width).
  virtual void SetContentWidth(int width) = 0;
  virtual void SetWebResultCount(int32_t count) = 0;
  // Empties the pane (count 0, no rows, no selection, offsets 0).
  virtual void Reset(bool invalidate) = 0;
  virtual void HandleResize() = 0;
  // A copy is kept; OnSortChange runs when it differs from the last one.
  virtual void SetSortSpec(const TSortSpec& spec) = 0;
  virtual void SetOnSelectionChange(std::function<void(int32_t item)> f) = 0;
  virtual void SetOnSortChange(std::function<void()> f) = 0;

  // ---- rows and scrolling ----
  // Re-derives rows, focus and selection from a new list (the default
  // callback of RunWithResultList).
  virtual void SyncWithList(IItemList* list) = 0;
  virtual void ScrollToX(int x) = 0;
  virtual void CenterOnItem(int32_t item, IItemList* list) = 0;
  // The widest text of a column over every item of the list (at least 10).
  virtual int GetColumnTextWidth(int column, IItemList* list) = 0;
  // After the Web tab's sort direction flipped.
  virtual void MirrorFocusedWebItem() = 0;
  // The row of web result `item` is (partly) on screen.
  virtual bool WebItemShown(int32_t item) const = 0;
  virtual int32_t ItemCount() const = 0;

  // ---- selection ----
  virtual bool IsSelected(int32_t item) const = 0;
  virtual int32_t SelectedCount() const = 0;
  // By item number (bits of items that left the list stay set until the
  // selection is cleared; commands that act on the shown rows use the
  // ...InList forms).
  virtual int32_t FirstSelected() const = 0;
  virtual int32_t NextSelected(int32_t item) const = 0;
  virtual bool FirstSelectedInList(IItemList* list, int32_t& item, int32_t& position) = 0;
  virtual int32_t NextSelectedInList(int32_t item, IItemList* list) = 0;
  virtual int32_t NextUnselectedPosition(int32_t item, IItemList* list) = 0;
  virtual int32_t FocusedItem() const = 0;
  // The focused item's position in `list` (-1: none or not in it). The rows
  // on screen are looked at first: a focused row in view costs no pass over
  // the whole list.
  virtual int32_t FocusedPosition(IItemList* list) = 0;
  virtual void ClearSelection(bool reset) = 0;
  virtual void SelectAll() = 0;
  // Selects the row at a list position (alone when `clear`) and focuses it.
  virtual void SelectPosition(int32_t position, IItemList* list, bool clear) = 0;
  virtual void MoveDown(IItemList* list, bool clear) = 0;
  virtual void MoveUp(IItemList* list, bool clear) = 0;
  virtual void GoToFirst(IItemList* list) = 0;
  virtual void GoToLast(IItemList* list) = 0;
};

}  // namespace j8
