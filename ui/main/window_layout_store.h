#pragma once
// The desktop window's layout on the screen (ui/model/window_layout.h): read
// and applied when the window is first shown, written when it closes for
// good. The searches pane is the dock named "SearchesPane", the division
// between list and preview the splitter named "ListPreviewSplitter".
//
// Thread: the user-interface thread.
#include <cstdint>
#include <string>

namespace j8 {

class TAdminIni;
class TMainForm;

// Applies the stored layout (the first run's defaults when there is none),
// brought onto a screen when it fits none, and shows the window in its
// stored state. Answers false on the first run.
bool LoadWindowLayout(TMainForm& form, TAdminIni& settings, const std::string& channel);
// The tab shown at the last close (the Files tab the first time).
int32_t StoredCurrentTab(TAdminIni& settings);
// Stores the layout: the state (not when minimised), the normal bounds (a
// maximised window's restored ones), the list's width, the searches pane and
// the tabs the user hid, each tab's sort and the current tab.
void SaveWindowLayout(TMainForm& form, TAdminIni& settings);

}  // namespace j8
