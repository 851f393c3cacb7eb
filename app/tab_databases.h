#pragma once
// The item databases of the main window's tabs in the running program, and
// the settings the tab set-up reads.
//
// The databases are created once, before the scanner thread starts, and
// freed after the engine was released (the window's tabs refer to them by
// id). A table tab's database is made from its column definitions in
// [Tabs]; one removed while the program runs is erased and freed on the
// scanner thread.
//
// Thread: the user-interface thread, in the order the start-up calls them.
#include "ui/model/tab_model.h"
#include "ui/tabs/table_tab.h"

namespace j8 {

// The factory the window's tabs use: creates a built-in database that does
// not exist yet, and registers the tabs' column names with the databases.
ITabDatabases& ProgramTabDatabases();
// Section [Tabs] of the program's settings.
ITabSettings& ProgramTabSettings();
// What adding and removing a table tab does to the databases.
ITableTabHost& ProgramTableTabHost();

// With the engine loaded, after InstallFileIndexing: the favourites,
// history, calendar, notes, journal and tasks databases, and the history
// scanner's creator.
void InstallTabDatabases();
// After the engine was released.
void FreeTabDatabases();

}  // namespace j8
