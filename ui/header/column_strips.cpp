#include "ui/header/column_strips.h"

namespace j8 {

TColumnStrip& TColumnStrips::BuildColumnStrip(const TTabInfo& tab) {
  auto& strip = strips_[tab.TabId];
  if (!strip) strip = std::make_unique<TColumnStrip>(tab.TabId, window_index_, StripColumnsOf(tab), host_);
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
  if (!strip || column < 0 || column >= strip->ColumnCount()) return "";
  return strip->FilterText(column);
}

}  // namespace j8
