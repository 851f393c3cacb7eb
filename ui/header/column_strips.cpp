/*
 * Makes column strips on demand and keeps one per tab id, so a strip and its filter texts last
 * until the tab is removed. A new strip takes its columns from the tab and then, for the four tabs
 * listed here, a starting layout applied by column name.
 */
#include "ui/header/column_strips.h"

namespace j8 {

std::vector<TColSearchState> DefaultColumnLayout(int tab_id) {
  // Name, width; one row, in this order. Dates and sizes are wide enough
  // for "2026-12-27 10:45 PM" and "1,234,567,890".
  using Cols = std::vector<std::pair<const char*, int>>;
  Cols cols;
  switch (tab_id) {
    case kTabEmail:
      cols = {{"From", 160}, {"Subject", 260}, {"Date/Time", 140}, {"Size", 80},
              {"Attachments", 130}, {"Folder Name", 90}, {"To", 150}};
      break;
    case kTabFiles:
      cols = {{"Name", 200}, {"Type", 140}, {"Date/Time", 140}, {"Size", 90}, {"Path", 330}};
      break;
    case kTabAttachment:
      cols = {{"Name", 200}, {"Type", 140}, {"Date/Time", 140}, {"Size", 90}, {"From", 160}, {"Subject", 260}};
      break;
    case kTabContact:
      cols = {{"Name", 200},       {"Email Address", 160}, {"Company", 150},
              {"Job Title", 120},  {"Work Phone", 100},    {"Mobile Phone", 100}};
      break;
    default:
      return {};
  }
  std::vector<TColSearchState> layout;
  // The list index becomes the position in row 0. ApplyColumnStates skips a name the tab lacks,
  // and the gap this leaves before a later name makes it throw, so the names above must match the
  // tab's column names.
  for (size_t i = 0; i < cols.size(); ++i)
    layout.push_back({cols[i].first, cols[i].second, static_cast<int>(i), 0, true});
  return layout;
}

TColumnStrip& TColumnStrips::BuildColumnStrip(const TTabInfo& tab) {
  // On the first call operator[] inserts an empty pointer, and the reference lets the new strip be
  // stored straight into it.
  auto& strip = strips_[tab.TabId];
  if (!strip) {
    strip = std::make_unique<TColumnStrip>(tab.TabId, window_index_, StripColumnsOf(tab), host_);
    // The combined database's tabs share its 55 columns; each starts with
    // the few that describe its kind of item, the others in the hidden list.
    const std::vector<TColSearchState> layout = DefaultColumnLayout(tab.TabId);
    if (!layout.empty()) {
      // The earlier setting is put back afterwards and not simply turned on. The flag does not
      // stop OnLayoutChanged, which Relayout calls directly.
      const bool notify = strip->Panel().NotificationsOn;
      strip->Panel().NotificationsOn = false;
      strip->Panel().ApplyColumnStates(layout, strip->ColumnNames());
      strip->Panel().NotificationsOn = notify;
    }
  }
  return *strip;
}

void TColumnStrips::BuildAllColumnStrips(const TTabModel& tabs) {
  for (const auto& tab : tabs.Tabs()) BuildColumnStrip(tab);
}

TColumnStrip* TColumnStrips::Find(int tab_id) {
  auto it = strips_.find(tab_id);
  return it == strips_.end() ? nullptr : it->second.get();
}

std::string TColumnStrips::FilterText(int tab_id, int column) {
  TColumnStrip* strip = Find(tab_id);
  // The range is checked here because the strip's own FilterText throws for a bad column.
  if (!strip || column < 0 || column >= strip->ColumnCount()) return "";
  return strip->FilterText(column);
}

}  // namespace j8
