#pragma once
// The desktop window's layout in the settings, without widgets: its state,
// its normal (restored) bounds, the searches pane and the division between
// the result list and the preview pane; the rules that keep the list within
// bounds, and that bring a layout which fits no screen back onto one.
//
// Settings ("state.ini", no administrator override):
//   [Window] State        absent on the first run; 0 normal, 1 minimised to
//                         the tray (read only), 2 maximised
//   [Window] Left, Top, Width, Height   the normal bounds (at least 10 x 10)
//   [Window] FullBrowser  1 when the list is collapsed (written only)
//   [Window] ListWidth    the list's width beside the preview (0: not set)
//   [General] SearchesPaneVisible (False), SearchesPaneWidth (100),
//             SearchesPaneTopSectionHeight (130)
//   [General] "UserHid" + tab name + window index: the user hid that tab
//   [Window] "Sort" + window index + tab index + "Column": the tab's sort,
//             a comma list, one item a key: the column index in the low
//             word, the high word not 0 when descending
//   [Window] CurrentTab   the id of the tab shown at the close
//
// Thread: the user-interface thread (the settings store's).
#include <string>
#include <vector>

#include "base/sort_spec.h"

namespace j8 {

class TAdminIni;
struct TTabInfo;

struct TLayoutRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const TLayoutRect&) const = default;
};

inline constexpr int kWindowStateNormal = 0, kWindowStateMinimized = 1, kWindowStateMaximized = 2;

struct TWindowLayout {
  bool FirstRun = false;
  int State = kWindowStateNormal;
  TLayoutRect Normal{100, 80, 935, 558};
  bool ListCollapsed = false;
  int ListWidth = 0;
  bool SearchesPaneVisible = false;
  int SearchesPaneWidth = 100;
  int SearchesPaneTopSectionHeight = 130;
};

// A tab's sort as its "Sort...Column" value: each key's column (the first
// column showing its field), descending keys with 0x10000 added.
std::string SortKeysValue(const TTabInfo& tab);
// The keys of such a value: an item that is no number or names no column
// gives no keys at all; a second key on a field already sorted is skipped.
TSortSpec ParseSortKeysValue(const std::string& value, const TTabInfo& tab);
// The settings key of tab `tab_index` of window `window`.
std::string SortKeysName(int window, int tab_index);

// Reads the layout. First run ([Window] State absent): maximised at the
// first-run bounds 100, 80, 935 x 558 with a list of 400, unless `channel`
// contains " dockbd" (then normal). Otherwise the stored values, with
// `current` standing in for missing bounds.
TWindowLayout ReadWindowLayout(TAdminIni& settings, const std::string& channel, const TLayoutRect& current);
// Writes the layout; a minimised window keeps the stored State. Flushes.
void WriteWindowLayout(TAdminIni& settings, const TWindowLayout& layout, bool minimised);

// The bounds moved (and, when larger, shrunk) onto a screen when less than
// a corner of 50 x 50 of their title strip lies on any of `screens` (their
// available areas, the primary first): they go onto the screen they overlap
// most, or else the primary one. Unchanged when they fit or there is no
// screen.
TLayoutRect BringOntoScreens(const TLayoutRect& bounds, const std::vector<TLayoutRect>& screens);

// The splitter's minimum: 10% of (the parent's extent minus the splitter's
// own), rounded, at least 1.
int GetSplitterMinSize(int parent_extent, int splitter_extent);
// The list's extent for a remembered one in a parent of that extent: the
// minimum when there is no room for two minimums or the remembered extent
// is below it, else the remembered extent up to the room left for the
// preview's minimum.
int ListPaneExtent(int parent_extent, int splitter_extent, int remembered);

}  // namespace j8
