#pragma once
// The desktop window's table tabs, favourites and history in the running
// program.
//
// Installed on the window once it is made: every table tab gets its row
// reader and its scanner (created on the scanner thread), and a scan starts
// when its data changed since the last one (a server tab always scans, and
// again 60 s after the server said "wait"). The favourites and history are
// filled again from their recovery files when their index was lost; the
// pages left from the last run wait for the history scanner, and the
// browsers' history is imported once, when the person agrees. View > Manage
// Tabs... opens the tab manager: tabs are shown and hidden (the choice is
// kept in [General] "UserHid" + tab name + window index), table tabs added
// from ".table" files and removed.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>

#include "index/row_databases.h"

class QObject;

namespace j8 {

class TMainForm;

class ITabManagerHost;

// Installs the above on the window; the returned object is the window's
// child and saves the pages still pending when the window goes.
// `saveSearch` saves the window's current search under a name (a new table
// tab's saved search; empty: none is saved).
QObject* InstallTableTabs(TMainForm& form, std::function<void(const std::string& name)> saveSearch = {});
// What the tab manager of that window works on (the installed object).
ITabManagerHost* TableTabsManagerHost(QObject* installed);

// A page opened in the program's own browser joins the history when
// [General] "HistoryIndexing" (default on) is set and the window shows the
// History tab; the history scan is started.
void QueueHistoryPage(THistoryRecord page);

// The [General] key that keeps a tab hidden in a window.
std::string UserHiddenKey(const std::string& tabName, int windowIndex);

// The browser-history question: asked once, when [General]
// "IEHistoryScanned" is not set; `ask` answers whether the person agreed.
// Answers how many pages were queued.
int MaybeImportBrowserHistory(const std::function<bool()>& ask, const std::string& home);

}  // namespace j8
