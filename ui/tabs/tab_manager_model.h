#pragma once
// The choice of shown tabs in the "Manage Tabs" dialog, without widgets: the
// list the dialog shows, what a changed tick does to the tab and to the
// header's tab strip, and when "Delete Selected" is enabled.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/model/tab_model.h"

namespace j8 {

class TCustomizePanel;

struct TTabManagerItem {
  std::string Caption;
  int32_t TabId = 0;
  bool Checked = false;
  bool BuiltIn = false;  // drawn grey, never chosen for deletion
};

// The list in strip order: the visible built-in tabs (ticked), the hidden
// built-in tabs, the visible custom tabs (ticked), the hidden custom tabs.
// Built-in tabs that `unavailable` rejects are left out.
std::vector<TTabManagerItem> FillTabManagerList(const TTabModel& model, const TCustomizePanel& strip,
                                                const std::function<bool(int32_t tabId)>& unavailable);

// What a changed tick did.
struct TTabTickResult {
  // The tick the item must show: a tab that cannot be hidden stays ticked.
  bool Checked = false;
  // The current tab was hidden: the window must go to another visible tab.
  bool LeaveCurrentTab = false;
  // The strip changed: the window must lay out its panels again.
  bool Relayout = false;
};

// Shows or hides the tab: a tab shown again takes the left end of the strip;
// the last visible tab cannot be hidden. The strip keeps the choice (its
// layout is what is saved).
TTabTickResult ApplyTabTick(TTabModel& model, TCustomizePanel& strip, int32_t tabId, bool ticked);

// "Delete Selected" is enabled when more than one item is listed and more
// than one ticked, or when exactly one is ticked and it is not a custom tab.
bool TabManagerDeleteEnabled(const std::vector<TTabManagerItem>& items);

}  // namespace j8
