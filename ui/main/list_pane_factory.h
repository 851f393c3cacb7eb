#pragma once
// The result list of a main window: the list code's pane widget over rows
// read from the index engine for the window's current tab.
//
// Thread: the user-interface thread.
#include <QWidget>

#include "ui/list/list_pane.h"

namespace j8 {

struct TListPaneParts;
class TMainForm;

// Makes the pane and its row source as children of `parent` (the row source
// goes with the widget).
TListPaneParts CreateListPane(TMainForm& form, QWidget* parent);

}  // namespace j8
