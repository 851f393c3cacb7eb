#pragma once
// A strip of items arranged in rows that the user reorders by dragging,
// moves between rows, resizes at their borders and hides and shows: the
// model behind the header's tab strip (one row, dragging only) and every
// tab's column strip (several rows, dragging and resizing). It knows no
// widgets: the view feeds it mouse events in panel coordinates and reads
// back the geometry, the cursor, the capture and the drag snapshot's place.
//
// Geometry: an item's Left follows the item before it in its row (the left
// margin for the first); its Top is the top margin plus the heights of the
// rows above (items share one height). The panel's width is its widest row,
// its height the sum of the rows' heights.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

// One item of the strip. The view resolves the id to its control.
struct TMoveablePanel {
  int Id = 0;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Movable = true;
  bool Visible = true;  // false while in the hidden list
};

// One column's place in a saved layout (what a saved search keeps).
struct TColSearchState {
  std::string Name;
  int Width = 0;
  int ColIndex = 0;  // position in its row
  int RowIndex = 0;
  bool Visible = true;
};

class TCustomizePanel {
 public:
  // Border zones and thresholds of the mouse handling, in pixels and ms.
  static constexpr int kBorderZone = 4;
  static constexpr int kDragThresholdX = 4;  // more than this starts a drag
  static constexpr int kDragThresholdY = 5;  // at least this starts a drag
  static constexpr int kBorderGraceMs = 100;

  enum class Cursor { Default, HSplit };

  // ---- items ----
  // Appends a movable item at the end of row 0 (created when missing);
  // answers its id. Ids are serials from 0 and never reused.
  int AddItem(int width, int height, bool movable = true);
  // With free_it and id hidden: forgets it; true. Otherwise, unless the
  // panel's only row holds only this one item, moves it to the hidden list
  // (and forgets it with free_it); true. False when nothing was done.
  bool HideItem(int id, bool free_it = false);
  // Takes a hidden item back at (row, position); nothing when not hidden.
  void ShowItem(int id, int row, int position);
  // The item in a row or in the hidden list; nullptr when none.
  const TMoveablePanel* ItemById(int id) const;
  // Row and position of the item; 0 when it is in no row.
  int ItemRow(int id) const;
  int ItemPosition(int id) const;
  bool HasPanelId(int id) const;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // 0 for a row at or beyond the row count.
  int RowLength(int row) const;
  int RowWidth(int row) const;
  int MaxRowWidth() const;
  // Sum of the heights of the rows above.
  int RowTop(int row) const;
  // The id at (row, position); -1 when none.
  int IdAt(int row, int position) const;
  // Visible ids row by row, left to right; hidden ids in hidden-list order.
  std::vector<int> GetVisibleIds() const;
  std::vector<int> GetHiddenIds() const;
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Width := max(width, minimum width); the rest of the row follows.
  void ResizeItem(int id, int width);
  // Inserts a row-less item into `row` (clamped) at `position`; -1 picks the
  // position under x (the last item whose extent holds x, or the row's
  // last; one further when x is right of its middle).
  void InsertAt(int id, int row, int position, int x);
  // Takes the item out of its row; an emptied row is dropped.
  void RemoveFromRow(int id);
  // The item leaves its row and forms a new row of its own.
  void MoveItemToNewRow(int id, bool at_bottom);

  // ---- layouts ----
  // The layout as column states: visible items row by row, then hidden
  // ones. `names[i]` is the name of the column whose item id is i.
  std::vector<TColSearchState> SaveColumnStates(const std::vector<std::string>& names) const;
  // Restores a layout: the named columns at their rows and positions with
  // their widths, every other item hidden. The states are checked before
  // anything changes: rows and positions must run from 0 up without gaps
  // (throws ERangeError, the panel unchanged). States naming no column of
  // `names` are ignored.
  void ApplyColumnStates(const std::vector<TColSearchState>& states, const std::vector<std::string>& names);

  // ---- mouse (panel coordinates; `id` is the item that got the event) ----
  // Each answers whether the item's own handler should run as well.
  bool ItemMouseDown(int id, int x, int y, bool left, bool double_click, uint64_t now_ms);
  bool ItemMouseMove(int id, int x, int y, bool left_down, uint64_t now_ms);
  bool ItemMouseUp(int id, int x, int y);
  // While a drag runs: the snapshot follows the mouse and the strip
  // rearranges under it; the button's release ends it.
  void DragMove(int x, int y);
  void DragEnd();

  Cursor GetCursor() const { return cursor_; }
  // The id of the item whose control holds the mouse capture; -1 none.
  int CaptureId() const { return capture_id_; }
  int ResizingId() const { return resizing_id_; }
  int DraggedId() const { return dragged_id_; }
  // The drag snapshot's rectangle (valid while DraggedId() >= 0).
  int DragLeft() const { return drag_left_; }
  int DragTop() const { return drag_top_; }

  // ---- settings ----
  bool MultiRow = false;
  bool DraggingAllowed = true;
  bool ResizingAllowed = true;
  bool NotificationsOn = true;
  int LeftMargin = 0;
  int TopMargin = 0;
  int MinimumWidth = 10;
  int OwnerWindowIndex = 0;

  // ---- notifications (sent only while NotificationsOn) ----
  std::function<void()> OnRowAdded, OnBeforeRowAdded, OnRowRemoved;
  std::function<void(int id)> OnBeforeItemRemoved;
  std::function<void(int id, int y)> OnDragStart;
  std::function<void()> OnItemsReordered;
  std::function<void(int id)> OnDragEnd;
  std::function<void(int id, int done)> OnResize;  // done: 0 while dragging, 1 at the end
  std::function<void(int id)> OnBorderDoubleClick;
  // Any change of geometry (the view re-places its controls).
  std::function<void()> OnLayoutChanged;

 private:
  struct Place {
    int row = -1, pos = -1;
  };
  TMoveablePanel* Find(int id);
  const TMoveablePanel* Find(int id) const;
  Place Locate(int id) const;
  // 0 none, 1 right zone, 2 left zone (only for an item not first in its row).
  int BorderZone(int id, int x, int y) const;
  void Relayout();
  void DragTo(int x, int y);
  template <typename F, typename... A>
  void Notify(const F& f, A... a) {
    if (NotificationsOn && f) f(a...);
  }

  std::vector<std::vector<int>> rows_;
  std::vector<int> hidden_;
  std::vector<TMoveablePanel> items_;  // every live item, by id order
  int next_id_ = 0;
  int width_ = 0, height_ = 0;

  int resizing_id_ = -1, double_clicked_id_ = -1, dragged_id_ = -1;
  int capture_id_ = -1;
  Cursor cursor_ = Cursor::Default;
  int down_x_ = 0, down_y_ = 0;          // last mouse-down, panel coordinates
  int grab_dx_ = 0, grab_dy_ = 0;        // grab point inside the dragged item
  int drag_left_ = 0, drag_top_ = 0;
  uint64_t last_border_ms_ = 0;
  bool had_border_ = false;
  int last_border_x_ = 0, last_border_y_ = 0;
};

}  // namespace j8
