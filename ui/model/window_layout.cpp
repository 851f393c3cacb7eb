/*
 * Converts the window's layout and the tabs' sorts to and from settings values, and does the
 * arithmetic that keeps windows and panes usable. ReadWindowLayout and WriteWindowLayout are the
 * two ends of one set of keys, as SortKeysValue and ParseSortKeysValue are of one text format, so
 * a change to one side needs the same change in the other. Reading repairs the state and the
 * minimum size but does not look at the screens; a caller that needs the bounds to be reachable
 * passes them to BringOntoScreens as well. The functions keep no state between calls.
 */
#include "ui/model/window_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/str_utils.h"
#include "services/settings_admin_ini.h"
#include "ui/model/tab_model.h"

namespace j8 {

namespace {

constexpr int kMinWindowExtent = 10;
// How much of a window's top strip must lie on a screen for it to be
// reachable (it can then be dragged by its title).
constexpr int kReachable = 50;

// The shared area in square pixels. Rectangles that only touch at an edge share none, and testing
// both extents first keeps two negative ones from multiplying to a positive area.
int Overlap(const TLayoutRect& a, const TLayoutRect& b) {
  const int w = std::min(a.Right(), b.Right()) - std::max(a.Left, b.Left);
  const int h = std::min(a.Bottom(), b.Bottom()) - std::max(a.Top, b.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::string SortKeysName(int window, int tab_index) {
  return "Sort" + std::to_string(window) + std::to_string(tab_index) + "Column";
}

std::string SortKeysValue(const TTabInfo& tab) {
  std::string out;
  for (int i = 0; i < tab.SortSpec.GetCount(); ++i) {
    const TFieldSortInfo* key = tab.SortSpec.GetItem(i);
    // A null key and a field that no column shows both end as -1 and are left out, so key is not
    // null where Backward is read below.
    const int column = key ? FindColumnByFieldId(key->Field, tab) : -1;
    if (column < 0) continue;
    if (!out.empty()) out += ",";
    // A descending sort on column 3 is written as 65536 + 3 = 65539.
    out += std::to_string(column + (key->Backward ? 0x10000 : 0));
  }
  return out;
}

TSortSpec ParseSortKeysValue(const std::string& value, const TTabInfo& tab) {
  TSortSpec spec;
  if (value.empty()) return spec;
  size_t from = 0;
  while (from <= value.size()) {
    // Without a further comma the item runs to the end of the text. A trailing comma leaves from
    // equal to the size, which gives one last empty item and so rejects the value.
    const size_t comma = std::min(value.find(',', from), value.size());
    const std::string item(TrimBlanks(std::string_view(value).substr(from, comma - from)));
    char* end = nullptr;
    const long n = std::strtol(item.c_str(), &end, 10);
    const int column = static_cast<int>(n & 0xFFFF);
    // The empty test is needed because strtol reads an empty text as 0 and would select the first
    // column. The sign is tested too, as a negative number has no valid column and flag. Keys
    // already collected are dropped with the bad item, so a damaged value never yields half a
    // sort.
    if (item.empty() || *end != '\0' || n < 0 || column >= tab.NumCols()) return TSortSpec();
    const int field = tab.Columns[static_cast<size_t>(column)].FieldId;
    // A repeated field keeps its first place and direction: "65537,1" sorts column 1 descending
    // only.
    if (!spec.FindField(field)) spec.AddField(field, (n >> 16) != 0);
    from = comma + 1;
  }
  return spec;
}

TWindowLayout ReadWindowLayout(TAdminIni& settings, const std::string& channel, const TLayoutRect& current) {
  TWindowLayout l;
  const int state = settings.ReadInteger("Window", "State", -1);
  // -1 is also the default passed above, so it marks an absent State. The bounds then stay at the
  // defaults of TWindowLayout and current is not used.
  if (state == -1) {
    l.FirstRun = true;
    l.State = channel.find(" dockbd") != std::string::npos ? kWindowStateNormal : kWindowStateMaximized;
    l.ListWidth = 400;
    return l;
  }
  // A number that is none of the known states, such as 7, reads as normal.
  l.State = state == kWindowStateMinimized || state == kWindowStateMaximized ? state : kWindowStateNormal;
  l.Normal.Left = settings.ReadInteger("Window", "Left", current.Left);
  l.Normal.Top = settings.ReadInteger("Window", "Top", current.Top);
  // The minimum is applied after the default is chosen, so it also holds for a current width below
  // 10.
  l.Normal.Width = std::max(kMinWindowExtent, settings.ReadInteger("Window", "Width", current.Width));
  l.Normal.Height = std::max(kMinWindowExtent, settings.ReadInteger("Window", "Height", current.Height));
  l.ListWidth = settings.ReadInteger("Window", "ListWidth", 0);
  l.SearchesPaneVisible = settings.ReadBool("General", "SearchesPaneVisible", false);
  l.SearchesPaneWidth = settings.ReadInteger("General", "SearchesPaneWidth", 100);
  l.SearchesPaneTopSectionHeight = settings.ReadInteger("General", "SearchesPaneTopSectionHeight", 130);
  return l;
}

void WriteWindowLayout(TAdminIni& settings, const TWindowLayout& l, bool minimised) {
  if (!minimised) settings.WriteInteger("Window", "State", l.State);
  settings.WriteInteger("Window", "Left", l.Normal.Left);
  settings.WriteInteger("Window", "Top", l.Normal.Top);
  settings.WriteInteger("Window", "Width", l.Normal.Width);
  settings.WriteInteger("Window", "Height", l.Normal.Height);
  settings.WriteInteger("Window", "FullBrowser", l.ListCollapsed ? 1 : 0);
  // 0 means no width is known, and writing it would erase one stored earlier.
  if (l.ListWidth > 0) settings.WriteInteger("Window", "ListWidth", l.ListWidth);
  settings.WriteBool("General", "SearchesPaneVisible", l.SearchesPaneVisible);
  settings.WriteInteger("General", "SearchesPaneWidth", l.SearchesPaneWidth);
  settings.WriteInteger("General", "SearchesPaneTopSectionHeight", l.SearchesPaneTopSectionHeight);
  settings.UpdateFile();
}

TLayoutRect BringOntoScreens(const TLayoutRect& bounds, const std::vector<TLayoutRect>& screens) {
  if (screens.empty()) return bounds;
  // The strip under the title: the top 50 pixels, at most 50 wide from the
  // left edge of the part that matters.
  const TLayoutRect title{bounds.Left, bounds.Top, std::max(1, bounds.Width), std::min(kReachable, std::max(1, bounds.Height))};
  // The comparison is by area: 50 x 50 = 2500 for a window of ordinary size, and proportionally
  // less for one narrower or lower than 50, which could otherwise never qualify.
  const int needed = std::min(kReachable, title.Width) * title.Height;
  size_t best = 0;
  int best_overlap = -1;
  for (size_t i = 0; i < screens.size(); ++i) {
    if (Overlap(title, screens[i]) >= needed) return bounds;
    const int o = Overlap(bounds, screens[i]);
    if (o > best_overlap) {
      best_overlap = o;
      best = i;
    }
  }
  // With no overlap at all the first screen is taken, which the caller lists as the primary one.
  const TLayoutRect& s = screens[best_overlap > 0 ? best : 0];
  TLayoutRect r = bounds;
  // The size is cut before the position is clamped. On a screen at least 10 pixels each way the
  // window then fits, so the upper limits below are not under the lower ones, as std::clamp
  // requires. At 4000 with width 800 on a screen 0 to 1280, Left becomes 1280 - 800 = 480.
  r.Width = std::clamp(r.Width, kMinWindowExtent, std::max(kMinWindowExtent, s.Width));
  r.Height = std::clamp(r.Height, kMinWindowExtent, std::max(kMinWindowExtent, s.Height));
  r.Left = std::clamp(r.Left, s.Left, s.Right() - r.Width);
  r.Top = std::clamp(r.Top, s.Top, s.Bottom() - r.Height);
  return r;
}

int GetSplitterMinSize(int parent_extent, int splitter_extent) {
  const int m = static_cast<int>(std::lround(0.1 * (parent_extent - splitter_extent)));
  return std::max(1, m);
}

int ListPaneExtent(int parent_extent, int splitter_extent, int remembered) {
  const int minimum = GetSplitterMinSize(parent_extent, splitter_extent);
  const int available = parent_extent - splitter_extent;
  // As the minimum is about a tenth of the available room, two of them fail to fit only when less
  // than 2 pixels are left.
  if (available < 2 * minimum || remembered < minimum) return minimum;
  return std::min(remembered, available - minimum);
}

}  // namespace j8
