/*
 * Turns the header strip's visible and hidden button ids into the dialog's list, applies one
 * changed tick to the tab record and the strip, and decides the state of the delete button. A
 * strip item and its tab are joined by TabButtonIndex. ApplyTabTick keeps the tab's Hidden flag in
 * step with the strip, so a refused hide leaves both as they were.
 */
#include "ui/tabs/tab_manager_model.h"

#include <algorithm>

#include "ui/header/customize_panel.h"

namespace j8 {

namespace {

const TTabInfo* TabOfButton(const TTabModel& model, int buttonId) {
  for (const TTabInfo& t : model.Tabs())
    if (t.TabButtonIndex == buttonId) return &t;
  return nullptr;
}

bool IsBuiltIn(int32_t tabId) { return tabId < kFirstTableTabId; }

}  // namespace

std::vector<TTabManagerItem> FillTabManagerList(const TTabModel& model, const TCustomizePanel& strip,
                                                const std::function<bool(int32_t tabId)>& unavailable) {
  std::vector<TTabManagerItem> items;
  const std::vector<int> shown = strip.GetVisibleIds();
  const std::vector<int> hidden = strip.GetHiddenIds();
  for (const bool builtIn : {true, false}) {
    for (const auto* ids : {&shown, &hidden}) {
      for (int id : *ids) {
        const TTabInfo* t = TabOfButton(model, id);
        // A strip id that no tab carries is left out; the other tabs wait for the pass of their
        // own group.
        if (!t || IsBuiltIn(t->TabId) != builtIn) continue;
        if (builtIn && unavailable && unavailable(t->TabId)) continue;
        items.push_back({model.GetTabListName(model.IndexOfTab(t)), t->TabId, ids == &shown, builtIn});
      }
    }
  }
  return items;
}

TTabTickResult ApplyTabTick(TTabModel& model, TCustomizePanel& strip, int32_t tabId, bool ticked) {
  TTabTickResult r;
  r.Checked = ticked;
  TTabInfo* tab = model.GetTabInfo(tabId);
  if (!tab) return r;
  if (ticked && tab->Hidden) {
    tab->Hidden = false;
    strip.ShowItem(tab->TabButtonIndex, 0, 0);
    r.Relayout = true;
  } else if (!ticked && !tab->Hidden) {
    // The count is tested first, so HideItem is not even asked about the last visible item. Either
    // refusal goes to the else branch, which puts the tick back.
    if (strip.GetVisibleIds().size() > 1 && strip.HideItem(tab->TabButtonIndex)) {
      tab->Hidden = true;
      if (model.CurTab() == tab)
        r.LeaveCurrentTab = true;
      else
        r.Relayout = true;
    } else {
      r.Checked = true;
    }
  }
  return r;
}

bool TabManagerDeleteEnabled(const std::vector<TTabManagerItem>& items) {
  const auto ticked = std::count_if(items.begin(), items.end(), [](const TTabManagerItem& i) { return i.Checked; });
  if (items.size() > 1 && ticked > 1) return true;
  if (ticked != 1) return false;
  return std::none_of(items.begin(), items.end(),
                      [](const TTabManagerItem& i) { return i.Checked && !i.BuiltIn; });
}

}  // namespace j8
