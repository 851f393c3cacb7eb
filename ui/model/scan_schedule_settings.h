#pragma once
// The per-scanner schedule settings in [General] of the settings store: the
// scan type (0 none, 1 interval scans, 2 a daily scan), the interval, the
// start of the running interval, the time of the daily scan and when it last
// ran. The settings name of a scanner is GetScannerSettingsName of its
// database id and source ("AllFiles"); the administrator's override, where
// one applies, is read from GetScannerAdminSection ("GeneralAllFilesIndexing
// Options"). The scan type is looked up by database id, the others by tab id
// (the files, e-mail, attachment and contact tabs are all of the combined
// database).
//
// The options dialog edits these; the main window's scan timers read them.
// Without a settings store the reads answer the defaults and the writes do
// nothing.
//
// Thread: the user-interface thread (the settings store's owner).
#include <cstdint>
#include <functional>

#include "services/settings_safe_ini.h"

namespace j8 {

// The database id of a tab's scanners: 100 for the files (0), e-mail (2),
// attachment (3) and contact (6) tabs, else the tab id.
int ScheduleDbOfTab(int tab_id);

// "Incremental"+name+"ScanType": default 1 (a stored -1 too); always 0 for
// the Lotus Notes sources 5 and 10 while the optional feature "Lotus" is off.
int GetIncrementalScanType(int db_id, int source);
// Writes with the override arguments and flushes the settings file.
void SetIncrementalScanType(int db_id, int scan_type, int source);
// "Incremental"+name+"Interval" in milliseconds: default (and for a stored
// 0) 1800000 on the files tab, 900000 on the e-mail tab, 3600000 elsewhere.
int GetIncrementalInterval(int tab_id, int source);
void SetIncrementalInterval(int tab_id, int interval_ms, int source);
// "Incremental"+name+"IntervalStart" (0 when unknown); written and flushed.
TDateTime GetIntervalStart(int tab_id, int source);
void SetIntervalStart(int tab_id, int source, TDateTime time);
// "Daily"+name+"ScanTime": the fraction of a day; default 2:00 on the files
// tab, 0:00 elsewhere. The write keeps only the fraction (not flushed).
TDateTime GetDailyScanTime(int tab_id, int source);
void SetDailyScanTime(int tab_id, int source, TDateTime time);
// "LastDaily"+name+"Scan" (0 when never); the write stores `now` (not
// flushed).
TDateTime GetLastDailyScan(int tab_id, int source);
void SetLastDailyScan(int tab_id, int source, TDateTime now);
// Restarts (enable) or stops the interval timer of a scanner. The main
// window's scan timers install the handler; without one nothing happens.
void SetScanTimerEnabled(bool enable, int tab_id, int source);
void SetScanTimerHandler(std::function<void(bool enable, int tab_id, int source)> handler);

// Whether the administrator locked the scanner's override section; false
// without a settings store.
bool IsScannerScheduleReadOnly(int db_id, int source);

}  // namespace j8
