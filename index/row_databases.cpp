/*
 * Fills and reads the row-based databases and keeps their text files in step with them. A new
 * favourite goes into the index under the database lock and a write token, and only then to the
 * recovery file; changing one means adding a new item and removing the old. Visited pages take
 * another path: they wait in a locked list that can be saved to a file and loaded again, and
 * become rows in field order. The text files depend on one line per row or text, so tabs and line
 * ends are blanked before writing.
 */
#include "index/row_databases.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/date_utils.h"
#include "base/log_sink.h"
#include "base/str_utils.h"
#include "index/engine_binding.h"
#include "platform/registry/atomic_file.h"

namespace j8 {

namespace {

// A TAB, CR or LF would split a text over two fields or lines.
std::string OneLine(std::string text) {
  // Each character is replaced by one blank, so the length stays the same and CR LF becomes two
  // blanks.
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

bool ReadWholeFile(const std::string& file, std::string& text) {
  // Binary mode keeps CR and LF as they are in the file; SplitLines handles each form itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Lines ended by LF, CR LF or CR; a last line without an end counts.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line end at the very end adds no empty line, but one in the middle does: "a\r\n" gives one
  // line, "a\n\nb" gives three.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

}  // namespace

void SplitTabLine(std::string_view line, std::vector<std::string>& list) {
  list.clear();
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string_view::npos) line = line.substr(0, end);
  size_t start = 0;
  while (true) {
    // Neighbouring tabs give empty fields, so later columns keep their positions: "a\t\tb" gives
    // "a", "" and "b".
    const size_t tab = line.find('\t', start);
    list.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return;
    start = tab + 1;
  }
}

// ---- TTabRowData ----

void TTabRowData::GetFieldTextForStorage(int field, std::string& text) {
  // A negative field, or one beyond the row's texts, reads as empty, so a row may hold fewer texts
  // than its database has fields.
  text = field >= 0 && static_cast<size_t>(field) < Columns.size() ? Columns[static_cast<size_t>(field)]
                                                                    : std::string();
}

// This must name the same field as GetFieldTextForIndexing, which gives an empty text for the
// others.
bool TTabRowData::IsDifferentFieldTextForIndexing(int field) { return field == 0 && TabId == kHistoryDbId; }

void TTabRowData::GetFieldTextForIndexing(int field, std::string& text) {
  text.clear();
  if (field == 0 && TabId == kHistoryDbId && !Columns.empty()) text = FormatDateTimeStr(Columns[0]);
}

void TTabRowData::Clear() {
  // Only the texts are emptied; the number of columns stays, so the row can be filled again by
  // position.
  for (std::string& c : Columns) c.clear();
}

// ---- databases ----

TGenericDatabase::TGenericDatabase(int32_t id, const std::string& name, const std::vector<TGenericFieldInfo>& fields,
                                   const std::string& dataPath)
    : TDatabase(id, name, std::to_string(id), dataPath), fields_(fields) {
  SetupFieldCount(static_cast<int32_t>(fields_.size()));
  for (size_t n = 0; n < fields_.size(); ++n) {
    const TGenericFieldInfo& f = fields_[n];
    // Only a last field with this exact name becomes the ftCols field; a column called "cols"
    // further forward is indexed like the rest.
    const bool cols = n + 1 == fields_.size() && f.FieldName == "cols";
    SetupField(static_cast<int32_t>(n), f.FieldName, f.DataType, cols ? ftCols : ftIndexed, f.IsBig, f.InCols,
               false);
  }
}

// The field numbers are a contract: AddFavoriteItem fills its columns in this order, and
// GetFavorite reads 0, 1 and 2 by number.
TFavoritesDatabase::TFavoritesDatabase(const std::string& dataPath)
    : TDatabase(kFavoritesDbId, "Favorite", "favorite", dataPath) {
  SetupFieldCount(4);
  SetupField(0, "url", fdtString, ftIndexed, false, true, false);
  SetupField(1, "lastup", fdtDate, ftIndexed, false, true, false);
  SetupField(2, "title", fdtString, ftIndexed, false, true, false);
  SetupField(3, "cols", fdtOther, ftCols, true, false, false);
}

THistoryDatabase::THistoryDatabase(const std::string& dataPath)
    : TDatabase(kHistoryDbId, "History", "history", dataPath) {
  // HistoryRow gives its texts in the order of fields 0 to 5 and has none for field 6.
  SetupFieldCount(7);
  SetupField(0, "date", fdtDate, ftIndexed, false, true, false);
  SetupField(1, "url", fdtString, ftIndexed, false, true, false);
  SetupField(2, "title", fdtString, ftIndexed, false, true, false);
  SetupField(3, "size", fdtInt64, ftIndexed, false, true, false);
  SetupField(4, "term", fdtString, ftIndexed, false, true, false);
  SetupField(5, "content", fdtString, ftIndexed, true, false, false);
  SetupField(6, "cols", fdtOther, ftCols, true, false, false);
}

// ---- recovery files ----

std::string GetRecoveryFileName(TDatabase& db) { return db.GetDataPath() + "/" + db.GetFileNamePrefix() + "recovery.dat"; }

std::string RecoveryLine(const std::vector<std::string>& row) {
  std::string line;
  // Writing the bound as i + 1 keeps an empty row from wrapping around below zero. A favourite of
  // url, date, title and an empty "cols" gives three texts with two tabs; a row of one text gives
  // an empty line.
  for (size_t i = 0; i + 1 < row.size(); ++i) {
    if (i) line += '\t';
    line += OneLine(row[i]);
  }
  return line;
}

bool AppendRecoveryRow(const std::string& file, const std::vector<std::string>& row) {
  std::error_code ec;
  // This is asked before the stream is opened, because opening for append creates the file and the
  // header would then never be written.
  const bool exists = std::filesystem::exists(file, ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return false;
  if (!exists) out << kRecoveryHeader << "\r\n";
  out << RecoveryLine(row) << "\r\n";
  // The flush brings a write error into the stream state before the result is taken from it.
  out.flush();
  return static_cast<bool>(out);
}

// The line must come from RecoveryLine, since whole lines are compared after blanking. With equal
// lines only the first goes. The rewrite ends every line with CR LF, whatever the file used
// before.
bool RemoveRecoveryRow(const std::string& file, const std::string& line) {
  std::string text;
  if (!ReadWholeFile(file, text)) return false;
  std::vector<std::string> lines = SplitLines(text);
  // The header line is never a row.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] != line) continue;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    const int err = plat::WriteFileAtomically(file, out);
    if (err) BaseLog("Recovery file " + file + " not rewritten: error " + std::to_string(err));
    return err == 0;
  }
  return false;
}

// A missing file and one with only a header both give no rows. Each row lacks the last text of the
// original, so a favourite comes back with three fields.
std::vector<std::vector<std::string>> ReadRecoveryRows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  std::string text;
  if (!ReadWholeFile(file, text)) return rows;
  std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 1; i < lines.size(); ++i) {
    rows.emplace_back();
    SplitTabLine(lines[i], rows.back());
  }
  return rows;
}

// ---- favourites ----

namespace {

TDatabase* Favorites() { return DatabaseFromId(kFavoritesDbId); }

std::function<void(int32_t, int32_t)>& FavoriteRenumbered() {
  static std::function<void(int32_t, int32_t)> hook;
  return hook;
}

}  // namespace

// The recovery line is written only after the index kept the whole row, so a refused favourite
// leaves no line behind. The lock is held to the end, so the number read last belongs to this row.
int32_t AddFavoriteItem(const std::string& url, const std::string& lastUpdate, const std::string& title) {
  TDatabase* db = Favorites();
  if (!db) return -1;
  DBAccessLockHold hold;
  plat::ComPtr<IJ8OneUse> token;
  if (!db->CanModifyIndex(token)) return -1;
  TTabRowData row(kFavoritesDbId, 4);
  row.Columns = {OneLine(url), OneLine(lastUpdate), OneLine(title), ""};
  if (db->AddToIndex(token.Get(), row, false) != iarKeptAll) return -1;
  AppendRecoveryRow(GetRecoveryFileName(*db), row.Columns);
  return db->GetLastItemNum();
}

// On false the three texts are left as they were. RemoveFavoriteItem calls this while holding the
// lock itself, so the lock has to allow nesting on one thread.
bool GetFavorite(int32_t itemNum, std::string& url, std::string& lastUpdate, std::string& title) {
  TDatabase* db = Favorites();
  if (!db) return false;
  DBAccessLockHold hold;
  if (!db->IsValid(itemNum) || db->IsRemovedOrInvalid(itemNum)) return false;
  url = db->GetFieldString(0, itemNum);
  lastUpdate = db->GetFieldString(1, itemNum);
  title = db->GetFieldString(2, itemNum);
  return true;
}

void RemoveFavoriteItem(int32_t itemNum) {
  TDatabase* db = Favorites();
  if (!db) return;
  DBAccessLockHold hold;
  // The texts are fetched before the item is removed, because GetFavorite refuses a removed item.
  std::string url, lastUpdate, title;
  // The recovery line is found from the item's fields, so the database must
  // be loaded; without it the item itself is still queued for removal.
  if (db->IsLoadState(lsLoaded) && GetFavorite(itemNum, url, lastUpdate, title))
    RemoveRecoveryRow(GetRecoveryFileName(*db), RecoveryLine({url, lastUpdate, title, ""}));
  plat::ComPtr<IJ8OneUse> token;
  if (db->CanModifyIndex(token))
    db->RemoveFromIndex(token.Get(), itemNum);
  else
    db->DeleteLater(itemNum);
}

int32_t UpdateFavorite(int32_t itemNum, const std::string& url, const std::string& lastUpdate,
                       const std::string& title) {
  // Adding first means a failure loses nothing, and the hook runs while both items still exist. If
  // all texts are unchanged, the recovery file briefly holds two equal lines; the removal takes
  // the first, which is the older one.
  const int32_t added = AddFavoriteItem(url, lastUpdate, title);
  if (added < 0) return -1;
  if (FavoriteRenumbered()) FavoriteRenumbered()(itemNum, added);
  RemoveFavoriteItem(itemNum);
  return added;
}

void SetFavoriteRenumberedHook(std::function<void(int32_t, int32_t)> hook) { FavoriteRenumbered() = std::move(hook); }

int RefreshFavorites(int32_t shownItem, const std::string& location, const std::string& now) {
  TDatabase* db = Favorites();
  if (!db) return 0;
  // The item numbers are collected first, because each update adds an item and removes another. A
  // favourite filed anew is therefore not visited again in the same run.
  std::vector<int32_t> items;
  {
    DBAccessLockHold hold;
    if (shownItem >= 0) {
      items.push_back(shownItem);
    } else if (auto r = db->FindItems(ftContainsPrefix, "", -1)) {
      if (auto list = r->GetItemList(nullptr))
        for (int32_t i = 0; i < list->Count(); ++i) items.push_back(list->Item(i));
    }
  }
  int refreshed = 0;
  for (int32_t item : items) {
    std::string url, lastUpdate, title;
    // An item removed since the numbers were collected is skipped.
    if (!GetFavorite(item, url, lastUpdate, title)) continue;
    if (!location.empty() && location.find(url) == std::string::npos) continue;
    if (UpdateFavorite(item, url, now, title) >= 0) ++refreshed;
  }
  return refreshed;
}

// ---- history ----

void THistoryPending::Push(THistoryRecord record) {
  std::lock_guard<std::mutex> g(mu_);
  pages_.push_back(std::move(record));
}

// Gives a copy and leaves the page in the list until PopFront, so a page still being worked on is
// included in a Save. The two calls lock separately, so only one reader may take pages; a second
// could drop one that nobody handled.
std::optional<THistoryRecord> THistoryPending::Front() {
  std::lock_guard<std::mutex> g(mu_);
  if (pages_.empty()) return std::nullopt;
  return pages_.front();
}

void THistoryPending::PopFront() {
  std::lock_guard<std::mutex> g(mu_);
  if (!pages_.empty()) pages_.pop_front();
}

size_t THistoryPending::Count() {
  std::lock_guard<std::mutex> g(mu_);
  return pages_.size();
}

void THistoryPending::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  pages_.clear();
}

bool THistoryPending::Save(const std::string& file) {
  // The text is built under the lock but written after it is released, so Push does not wait for
  // the disk.
  std::string out;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (pages_.empty()) {
      std::error_code ec;
      // An old file must go when nothing waits, or its pages would be loaded again.
      std::filesystem::remove(file, ec);
      return true;
    }
    for (const THistoryRecord& p : pages_) {
      // Load relies on exactly these six lines in this order.
      for (const std::string& line : {FloatToStr(p.Time), OneLine(p.Url), OneLine(p.Title), std::to_string(p.Size),
                                      OneLine(p.Term), OneLine(p.Content)})
        out += line + "\r\n";
    }
  }
  return plat::WriteFileAtomically(file, out) == 0;
}

int THistoryPending::Load(const std::string& file) {
  std::string text;
  if (!ReadWholeFile(file, text)) return 0;
  std::vector<std::string> lines = SplitLines(text);
  int read = 0;
  // An incomplete group at the end is ignored: 14 lines give two pages. The step of six also keeps
  // the groups aligned when a page is skipped.
  for (size_t i = 0; i + 6 <= lines.size(); i += 6) {
    THistoryRecord p;
    double size = 0;
    if (!TryStrToFloat(lines[i], p.Time) || !TryStrToFloat(lines[i + 3], size)) {
      BaseLog("history-unscanned: a page with an unreadable time or size skipped");
      continue;
    }
    p.Url = lines[i + 1];
    p.Title = lines[i + 2];
    p.Size = static_cast<int32_t>(size);
    p.Term = lines[i + 4];
    p.Content = lines[i + 5];
    Push(std::move(p));
    ++read;
  }
  std::error_code ec;
  // The pages now live only in memory until the next Save; keeping the file would add them twice
  // on another Load.
  std::filesystem::remove(file, ec);
  return read;
}

THistoryPending& PendingHistory() {
  static THistoryPending pending;
  return pending;
}

std::vector<std::string> HistoryRow(const THistoryRecord& page) {
  return {FloatToStr(page.Time), OneLine(page.Url), OneLine(page.Title), std::to_string(page.Size),
          OneLine(page.Term), OneLine(page.Content)};
}

// The content is blanked here, the url, title and term only when the page is saved or made into a
// row. A page without a url is refused.
bool AddHistoryPage(THistoryRecord page, bool historyIndexing) {
  if (!historyIndexing || page.Url.empty()) return false;
  page.Content = OneLine(std::move(page.Content));
  PendingHistory().Push(std::move(page));
  return true;
}

}  // namespace j8
