#pragma once
// Between the main window and saved searches: the window's current search
// captured as a search state, and a saved search shown in the window (its
// tab, search text, column filters and layout, sort order).
//
// Thread: the user-interface thread.
#include <memory>

#include "ui/saved/search_state.h"

namespace j8 {

class TMainForm;

// The current tab's search: tab name, search box text, every column's place,
// width and filter text, the number of filter rows and the tab's sort.
std::unique_ptr<TSearchState> CaptureCurrentSearch(TMainForm& form);
// Makes the state's tab current and applies what its Use flags allow; false
// when the window has no tab of that name (nothing changes then).
bool ApplySavedSearch(TMainForm& form, const TSearchState& state);

}  // namespace j8
