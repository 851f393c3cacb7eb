/*
 * Keeps each scanner's schedule in the shared AppSettings store, under keys made of a fixed
 * prefix, the scanner's settings name and a fixed suffix. Calls that take a tab id map it to a
 * database id first, so tabs of one database share the stored values of a source. Scan type,
 * interval and daily time also pass the administrator's section, while the interval start and the
 * last daily scan are stored without it. Timer changes go to one installed handler.
 */
#include "ui/model/scan_schedule_settings.h"

#include <cmath>
#include <string>

#include "scan/scanner_host.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"

namespace j8 {

namespace {

constexpr char kGeneralSection[] = "General";

std::string Name(int db_id, int source) { return GetScanHost().GetScannerSettingsName(db_id, source); }
std::string AdminSection(int db_id, int source) { return GetScannerAdminSection(db_id, source); }

// A function-local static is built on first use, so the handler can be set or tested at any point,
// even during static initialization.
std::function<void(bool, int, int)>& TimerHandler() {
  static std::function<void(bool, int, int)> handler;
  return handler;
}

}  // namespace

int ScheduleDbOfTab(int tab_id) {
  switch (tab_id) {
    case 0:
    case 2:
    case 3:
    case 6:
      return 100;
    default:
      return tab_id;
  }
}

int GetIncrementalScanType(int db_id, int source) {
  // Tested before the store, so 0 is the answer here whatever type is stored and even without a
  // store.
  if (db_id == 100 && (source == 5 || source == 10) && !IsOptionalFeatureOn("Lotus")) return 0;
  if (!AppSettings) return 1;
  const int type = AppSettings->ReadInteger(kGeneralSection, "Incremental" + Name(db_id, source) + "ScanType", 1,
                                            true, AdminSection(db_id, source), "IncrementalScanType");
  return type == -1 ? 1 : type;
}

void SetIncrementalScanType(int db_id, int scan_type, int source) {
  if (!AppSettings) return;
  AppSettings->WriteInteger(kGeneralSection, "Incremental" + Name(db_id, source) + "ScanType", scan_type, true,
                            AdminSection(db_id, source), "IncrementalScanType");
  AppSettings->UpdateFile();
}

int GetIncrementalInterval(int tab_id, int source) {
  // The default follows the tab while the key follows the database: with nothing stored, tabs 0
  // and 2 get 1800000 and 900000 for the same source.
  const int def = tab_id == 0 ? 1800000 : tab_id == 2 ? 900000 : 3600000;
  if (!AppSettings) return def;
  const int db = ScheduleDbOfTab(tab_id);
  const int value = AppSettings->ReadInteger(kGeneralSection, "Incremental" + Name(db, source) + "Interval", def,
                                             true, AdminSection(db, source), "IncrementalInterval");
  return value == 0 ? def : value;
}

void SetIncrementalInterval(int tab_id, int interval_ms, int source) {
  if (!AppSettings) return;
  const int db = ScheduleDbOfTab(tab_id);
  AppSettings->WriteInteger(kGeneralSection, "Incremental" + Name(db, source) + "Interval", interval_ms, true,
                            AdminSection(db, source), "IncrementalInterval");
  AppSettings->UpdateFile();
}

TDateTime GetIntervalStart(int tab_id, int source) {
  if (!AppSettings) return 0;
  return AppSettings->ReadDateTime(kGeneralSection,
                                   "Incremental" + Name(ScheduleDbOfTab(tab_id), source) + "IntervalStart", 0);
}

void SetIntervalStart(int tab_id, int source, TDateTime time) {
  if (!AppSettings) return;
  AppSettings->WriteDateTime(kGeneralSection,
                             "Incremental" + Name(ScheduleDbOfTab(tab_id), source) + "IntervalStart", time);
  AppSettings->UpdateFile();
}

TDateTime GetDailyScanTime(int tab_id, int source) {
  // Times are fractions of a day: 2.0 / 24 is about 0.083, two in the morning.
  const TDateTime def = tab_id == 0 ? 2.0 / 24 : 0;
  if (!AppSettings) return def;
  const int db = ScheduleDbOfTab(tab_id);
  const TDateTime value = AppSettings->ReadFloat(kGeneralSection, "Daily" + Name(db, source) + "ScanTime", def,
                                                 true, AdminSection(db, source), "DailyScanTime");
  // Drops whole days: 45000.25 gives 0.25, or 6:00. Rounding down also keeps a negative value in
  // range, -0.25 giving 0.75.
  return value - std::floor(value);
}

void SetDailyScanTime(int tab_id, int source, TDateTime time) {
  if (!AppSettings) return;
  const int db = ScheduleDbOfTab(tab_id);
  AppSettings->WriteFloat(kGeneralSection, "Daily" + Name(db, source) + "ScanTime", time - std::floor(time), true,
                          AdminSection(db, source), "DailyScanTime");
}

TDateTime GetLastDailyScan(int tab_id, int source) {
  if (!AppSettings) return 0;
  return AppSettings->ReadDateTime(kGeneralSection, "LastDaily" + Name(ScheduleDbOfTab(tab_id), source) + "Scan", 0);
}

void SetLastDailyScan(int tab_id, int source, TDateTime now) {
  if (!AppSettings) return;
  AppSettings->WriteDateTime(kGeneralSection, "LastDaily" + Name(ScheduleDbOfTab(tab_id), source) + "Scan", now);
}

void SetScanTimerEnabled(bool enable, int tab_id, int source) {
  // Calling an empty std::function throws, hence the test first.
  if (TimerHandler()) TimerHandler()(enable, tab_id, source);
}

void SetScanTimerHandler(std::function<void(bool enable, int tab_id, int source)> handler) {
  TimerHandler() = std::move(handler);
}

// Takes a database id, so a caller holding a tab id has to pass it through ScheduleDbOfTab first.
bool IsScannerScheduleReadOnly(int db_id, int source) {
  if (!AppSettings) return false;
  return AppSettings->IsSectionReadOnly(kGeneralSection, true, AdminSection(db_id, source));
}

}  // namespace j8
