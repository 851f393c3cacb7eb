#pragma once
// The reader of a table tab's rows and the scanners that drive it.
//
// TTabData owns the tab's data source (its ".table" file, or the data server
// its ".ini" names), reads rows from it in slices of at most 55 ms on the
// scanner thread, turns each into an item of the tab's database (insert,
// update or delete through the tab's unique column) and remembers in the
// settings section "Tab" + id + "Scan" how far it got, so that the next scan
// goes on after the last row applied ("byte", "lastGoodByte", "lastId" and
// the file's date "day", "mon", "year", "hour", "min").
//
// The settings belong to the user-interface thread: the source is opened
// there (RequestOpen posts OpenDataSource) and positions are posted there to
// be written. Every use of the source holds the engine's access lock, so the
// source is never opened and read at once and readers see whole rows.
//
// THistoryScanner adds the pages waiting in PendingHistory to the history
// database, one per slice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/buffered_file.h"
#include "index/row_databases.h"
#include "scan/scanner.h"

namespace j8 {

// Where a tab's rows come from.
struct TTabSourceInfo {
  int32_t TabId = 0;
  int32_t DbId = 0;
  std::string FileName;
  bool IsRemote = false;
  std::string Host;
  std::string Port;
  // The column whose value identifies a row for update and delete (-1: none).
  int32_t UniqueField = 0;
  int ColumnCount = 0;
};

// A position to store for a tab (posted to the user-interface thread).
struct TTabDataIniValues {
  int32_t TabId = 0;
  int32_t Position = 0;
  bool LastGoodByte = false;
  int32_t LastId = 0;
};

// The section of a tab's scan state: "Tab" + id + "Scan".
std::string TabScanSection(int32_t tabId);
// Writes "byte", "lastGoodByte" (only for a complete pass) and "lastId";
// user-interface thread.
void WriteTabDataIniValues(const TTabDataIniValues& values);

class TTabData : public TTabRowData {
 public:
  explicit TTabData(TTabSourceInfo info);
  ~TTabData() override;

  const TTabSourceInfo& Info() const { return info_; }
  // A date column's value is stored as a date-time number (so it sorts and
  // shows as a date) and indexed as its date text.
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  std::string GetFileName();
  void SetFileName(const std::string& name);
  // 0 when the file does not exist.
  int64_t DataFileSize();

  // Scanner thread: asks the user-interface thread to open the source. False
  // (nothing to read) when a file tab's file does not exist.
  bool RequestOpen();
  // User-interface thread: opens the source at the stored position. A file
  // already at its end (nothing new) is closed again and the scan will end.
  void OpenDataSource();
  // Frees the source and posts its position to be stored.
  void CloseDataSource();
  // One slice of reading; true when the scan has reached its end (the end
  // of the file, a server's "wait", or a source that could not be opened).
  // `scanner` (may be null) gets the progress and the connecting message.
  bool ReadRows(TScanner* scanner, bool& done);

  // 1 = none; 0 or 2 = an insert or update waiting for a write token.
  uint8_t PendingCommand() const { return pending_; }
  bool HasSource();

  // The slice length (tests shorten nothing; a slice ends earlier when a row
  // waits or the source has nothing).
  static constexpr std::chrono::milliseconds kSliceTime{55};

  // How positions and restarts reach the user-interface thread; the
  // defaults go through the scanner host (RunOnUiThread). A server's "wait"
  // calls OnWait there with the tab id.
  std::function<void(int32_t tabId)> OnWait;
  // The clock of a server tab's reconnect pauses (tests give their own).
  std::function<uint32_t()> SocketClock;

 private:
  int AddRow(int32_t& itemNum);
  int32_t FindRowItem();
  void RemoveRowItem(int32_t itemNum);
  int UpdateRow(int32_t& itemNum);
  void DeleteRow();
  void SetLastIdFromRow();
  int Apply(uint8_t status);
  void PostPosition(int32_t position, bool lastGood, int32_t lastId);
  void StoreFileDate();
  TDatabase* Database();

  bool IsDateField(size_t field);
  void StoreDates();

  TTabSourceInfo info_;
  std::vector<uint8_t> dateFields_;
  bool fieldsKnown_ = false;
  std::mutex nameMu_;
  std::unique_ptr<TBufferedData> source_;
  int32_t savedPosition_ = 0;
  int32_t savedLastId_ = 0;
  // The position and last id before the row last taken.
  int32_t beforeRow_ = 0;
  int32_t savedLastIdBefore_ = 0;
  uint8_t pending_ = 1;
  int64_t rowCount_ = 0;
  // Set by OpenDataSource: the source could not be opened or had nothing.
  std::atomic<bool> nothingToRead_{false};
  std::atomic<bool> openRequested_{false};
  std::weak_ptr<int> alive_;
  std::shared_ptr<int> aliveToken_ = std::make_shared<int>(0);
};

// The scanner of a table tab (source n of its database): it opens the tab's
// source when the scan starts, reads rows while it runs, and closes the
// source when the scan completes.
class TGenericScanner : public TScanner {
 public:
  TGenericScanner(int dbId, int n, std::shared_ptr<TTabData> data);
  void OnScanStart() override;
  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  TTabData& Data() { return *data_; }

 private:
  std::shared_ptr<TTabData> data_;
};
using TTabDataScanner = TGenericScanner;

// The history scanner (database 5, source 1).
class THistoryScanner : public TScanner {
 public:
  THistoryScanner();
  void OnScanStart() override;
  void OnScanIdle(bool& done) override;

 private:
  bool retry_ = false;
};

// Fills an empty favourites or history database again from its recovery
// file. The rows added; -1 when no write token was free (try again later).
int ReplayRecoveryFile(TDatabase& db, int rowTexts);

}  // namespace j8
