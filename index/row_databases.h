#pragma once
// The item databases that hold rows instead of mail items: the favourites
// (database 4: web pages the user keeps), the history (database 5: pages the
// user visited) and the table tabs (1000 and above: rows of a ".table" file
// or a data server, with columns the tab defines). Every item is a row of
// texts, one per field in field order (TTabRowData).
//
// Favourites and history rows also go to a recovery file beside the index
// ("<prefix>recovery.dat"), from which a lost index is filled again; pages
// visited but not yet indexed wait in a process-wide list that is kept in
// "history-unscanned.dat" from one run to the next.
//
// Threads: the favourites operations run on the user-interface thread; the
// pending pages are taken by the history scanner on the scanner thread (the
// list has its own lock); the recovery file is written by whoever adds a row.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_utils.h"
#include "index/database.h"
#include "index/index_item.h"

namespace j8 {

constexpr int32_t kFavoritesDbId = 4;
constexpr int32_t kHistoryDbId = 5;

// One row: its texts are the field texts in field order. The history's date
// (field 0 of database 5) is stored as a date-time number and indexed
// formatted, so that the year or the month can be typed.
class TTabRowData : public TIndexItem {
 public:
  explicit TTabRowData(int32_t tabId = 0, int columnCount = 0) : TabId(tabId), Columns(columnCount) {}
  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  int32_t TabId;
  std::vector<std::string> Columns;
};

// One field of a table tab's database.
struct TGenericFieldInfo {
  std::string FieldName;
  J8FieldDataType DataType = fdtString;
  bool IsBig = false;
  bool InCols = true;
};

// A table tab's database: id = the tab's id, name = the tab's name, file-name
// prefix = the id in decimal. `fields` holds one entry per column followed by
// the "cols" field.
class TGenericDatabase : public TDatabase {
 public:
  TGenericDatabase(int32_t id, const std::string& name, const std::vector<TGenericFieldInfo>& fields,
                   const std::string& dataPath);
  const std::vector<TGenericFieldInfo>& FieldInfo() const { return fields_; }

 private:
  std::vector<TGenericFieldInfo> fields_;
};

// Database 4 "Favorite" ("favorite"): url, lastup (date), title, cols.
class TFavoritesDatabase : public TDatabase {
 public:
  explicit TFavoritesDatabase(const std::string& dataPath);
};

// Database 5 "History" ("history"): date, url, title, size, term, content
// (big), cols.
class THistoryDatabase : public TDatabase {
 public:
  explicit THistoryDatabase(const std::string& dataPath);
};

// Splits one line of a data file: a new field starts after every TAB, the
// line ends at its first CR or LF, the text after the last TAB is the last
// field (an empty line gives one empty field). `list` is cleared first.
void SplitTabLine(std::string_view line, std::vector<std::string>& list);

// ---- recovery files ----

// Data folder + "/" + the database's prefix + "recovery.dat".
std::string GetRecoveryFileName(TDatabase& db);
constexpr const char* kRecoveryHeader = "This is an automatically generated file; do not edit it.";
// A row's recovery line: its texts except the last, joined by TAB (a TAB, CR
// or LF inside a text becomes a blank, so one row stays one line).
std::string RecoveryLine(const std::vector<std::string>& row);
// Appends the row's line (CR LF ended), creating the file with its header
// line. False when the file cannot be written.
bool AppendRecoveryRow(const std::string& file, const std::vector<std::string>& row);
// Removes the first line equal to `line`; the file is replaced whole through
// a temporary file, so a failed write keeps the old one. False when nothing
// was removed.
bool RemoveRecoveryRow(const std::string& file, const std::string& line);
// The rows of a recovery file (the header line skipped), each split at TAB.
std::vector<std::vector<std::string>> ReadRecoveryRows(const std::string& file);

// ---- favourites (user-interface thread) ----

// Adds a favourite (url, last update as a date-time number text, title): the
// row goes to the recovery file and into the index. The new item number, or
// -1 when the database is missing, gives no write token or keeps nothing.
int32_t AddFavoriteItem(const std::string& url, const std::string& lastUpdate, const std::string& title);
// Adds the favourite anew and removes the old item: the new number, or -1
// (the old item stays) when the add failed.
int32_t UpdateFavorite(int32_t itemNum, const std::string& url, const std::string& lastUpdate,
                       const std::string& title);
// Told, on the user-interface thread, that a favourite was filed anew under
// another number (UpdateFavorite): the windows' favourite browsers re-key
// its page. Null: nobody is told.
void SetFavoriteRenumberedHook(std::function<void(int32_t oldItem, int32_t newItem)> hook);
// Removes the favourite's recovery line and the item (queued for later when
// no write token is free).
void RemoveFavoriteItem(int32_t itemNum);
// Fields 0, 1 and 2 of the favourite; false when it does not exist.
bool GetFavorite(int32_t itemNum, std::string& url, std::string& lastUpdate, std::string& title);
// Refreshes the favourites: with `shownItem` >= 0 only that one, and only
// when its url occurs within `location`; with -1 every favourite. Each gets
// the last update `now`. Answers how many were refreshed.
int RefreshFavorites(int32_t shownItem, const std::string& location, const std::string& now);

// ---- history ----

struct THistoryRecord {
  TDateTime Time = 0;
  std::string Url;
  std::string Title;
  int32_t Size = 0;
  std::string Term;
  std::string Content;  // TAB, LF and CR replaced by blanks
};

// The pages waiting for the history scanner (process-wide, locked).
class THistoryPending {
 public:
  void Push(THistoryRecord record);
  std::optional<THistoryRecord> Front();
  void PopFront();
  size_t Count();
  void Clear();
  // "history-unscanned.dat": six CR LF ended lines per page (time as a
  // date-time number, url, title, size, term, content); texts keep no TAB,
  // CR or LF. Written whole through a temporary file; removed when empty.
  bool Save(const std::string& file);
  // Appends the file's pages and deletes the file; a page whose time or size
  // does not read is skipped. Answers how many were read.
  int Load(const std::string& file);

 private:
  std::mutex mu_;
  std::deque<THistoryRecord> pages_;
};
THistoryPending& PendingHistory();

// The history row of a page: the time as a number text, url, title, size in
// decimal, term, content (its recovery line leaves the content out).
std::vector<std::string> HistoryRow(const THistoryRecord& page);

// A visited page of the program's own browser: queued for the history
// scanner when `historyIndexing` is on (the caller reads the setting).
// Answers whether it was queued; the caller then enables the history scan.
bool AddHistoryPage(THistoryRecord page, bool historyIndexing);

}  // namespace j8
