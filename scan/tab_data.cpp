/*
 * Feeds rows from a tab-separated file or a data server into a tab's database in short slices, and
 * moves pending history pages into theirs. A scan goes through RequestOpen, OpenDataSource,
 * ReadRows until it returns true, and CloseDataSource, which posts the place reached. A row the
 * database does not take stays in Columns with its command in pending_ and is tried again before
 * more is read. Two places are remembered meanwhile: the one after the row last taken, and the one
 * before it, used when that row is still waiting at the close.
 */
#include "scan/tab_data.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/date_utils.h"
#include "base/log_sink.h"
#include "base/str_utils.h"
#include "index/engine_binding.h"
#include "platform/sys/clock.h"
#include "scan/data_socket.h"
#include "scan/scanner_host.h"
#include "services/helpers.h"

namespace j8 {

namespace {

namespace fs = std::filesystem;

// Accepts digits only, so "-5", "7a" and an empty text give 0. The limit is checked after each
// digit, which keeps the 64-bit sum from overflowing: "2147483648" gives 0.
int32_t NumberOr0(const std::string& text) {
  if (text.empty()) return 0;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

std::string TabScanSection(int32_t tabId) { return "Tab" + std::to_string(tabId) + "Scan"; }

void WriteTabDataIniValues(const TTabDataIniValues& v) {
  IScanSettings& s = GetScanHost().Settings();
  const std::string section = TabScanSection(v.TabId);
  WriteSettingInt(s, section, "byte", v.Position);
  if (v.LastGoodByte) WriteSettingInt(s, section, "lastGoodByte", v.Position);
  WriteSettingInt(s, section, "lastId", v.LastId);
}

// ---- TTabData ----

TTabData::TTabData(TTabSourceInfo info) : TTabRowData(info.TabId, info.ColumnCount), info_(std::move(info)) {
  // Set in the body because alive_ is declared before aliveToken_ and so is initialised first.
  // Posted procedures hold a copy of this weak pointer and do nothing once the token is gone.
  alive_ = aliveToken_;
}

TTabData::~TTabData() {
  DBAccessLockHold hold;
  source_.reset();
}

std::string TTabData::GetFileName() {
  // The name can be replaced by SetFileName while another thread reads it, so a copy is returned
  // under the mutex. The other fields of info_ are not guarded by it.
  std::lock_guard<std::mutex> g(nameMu_);
  return info_.FileName;
}

void TTabData::SetFileName(const std::string& name) {
  std::lock_guard<std::mutex> g(nameMu_);
  info_.FileName = name;
}

int64_t TTabData::DataFileSize() {
  std::error_code ec;
  const auto size = fs::file_size(GetFileName(), ec);
  // A file that is missing or cannot be measured counts as empty, which OpenDataSource treats as
  // nothing to read.
  return ec ? 0 : static_cast<int64_t>(size);
}

TDatabase* TTabData::Database() { return DatabaseFromId(info_.DbId); }

bool TTabData::IsDateField(size_t field) {
  // The column types are looked up once. Until the tab's database is available as a
  // TGenericDatabase nothing is cached, each call asks again and the answer is false.
  if (!fieldsKnown_) {
    if (auto* db = dynamic_cast<TGenericDatabase*>(Database())) {
      for (const TGenericFieldInfo& f : db->FieldInfo()) dateFields_.push_back(f.DataType == fdtDate);
      fieldsKnown_ = true;
    }
  }
  return field < dateFields_.size() && dateFields_[field];
}

void TTabData::StoreDates() {
  for (size_t c = 0; c < Columns.size(); ++c) {
    TDateTime value = 0;
    // Only text that parses as a date is replaced by its number; other text in a date column stays
    // as it came.
    if (IsDateField(c) && ParseYMDDateTime(Columns[c], value)) Columns[c] = FloatToStr(value);
  }
}

bool TTabData::IsDifferentFieldTextForIndexing(int field) {
  return field >= 0 && IsDateField(static_cast<size_t>(field));
}

void TTabData::GetFieldTextForIndexing(int field, std::string& text) {
  text.clear();
  if (field < 0 || static_cast<size_t>(field) >= Columns.size()) return;
  const std::string& value = Columns[static_cast<size_t>(field)];
  text = FormatDateTimeStr(value);
  if (text.empty()) text = value;  // a text that is no date is indexed as it is
}

bool TTabData::HasSource() {
  DBAccessLockHold hold;
  return source_ != nullptr;
}

bool TTabData::RequestOpen() {
  if (!info_.IsRemote) {
    std::error_code ec;
    if (!fs::is_regular_file(GetFileName(), ec)) return false;
  } else if (IsModemOffline()) {
    return false;
  }
  // Both flags are set before the post. Set afterwards, they could overwrite what OpenDataSource
  // has already found on the other thread, and the scan would wait for a source that never comes.
  nothingToRead_ = false;
  openRequested_ = true;
  std::weak_ptr<int> alive = alive_;
  GetScanHost().RunOnUiThread([this, alive] {
    if (alive.lock()) OpenDataSource();
  });
  return true;
}

void TTabData::OpenDataSource() {
  IScanSettings& settings = GetScanHost().Settings();
  const std::string section = TabScanSection(info_.TabId);
  // A tab that was never scanned has no stored values and starts at position 0 with id 0.
  const int32_t byte = ReadSettingInt(settings, section, "byte", 0);
  const int32_t lastId = ReadSettingInt(settings, section, "lastId", 0);
  DBAccessLockHold hold;
  openRequested_ = true;
  try {
    source_.reset();
    if (info_.IsRemote) {
      source_ = std::make_unique<TBufferedDataSocket>(info_.Host, info_.Port, SocketClock);
    } else {
      const int64_t size = DataFileSize();
      // A stored position behind the end means the file was cut or
      // replaced: reading from there would start inside a line.
      if (size == 0 || byte >= size) {
        if (byte > size) BaseLog("Table tab " + std::to_string(info_.TabId) + ": the data file is shorter than "
                                 "the stored position; nothing read");
        // With no source and this flag set, ReadRows reports the end of the scan. A stored
        // position of 120 in a file of 120 bytes ends here silently; 120 in a file of 100 bytes is
        // logged too.
        nothingToRead_ = true;
        return;
      }
      source_ = std::make_unique<TBufferedDataFile>(GetFileName());
    }
    source_->SetPosition(byte);
    source_->SetLastID(lastId);
    // A server may say "wait" before it sends a row, so the place to go back to starts as the
    // stored one.
    savedPosition_ = byte;
    savedLastId_ = lastId;
    pending_ = 1;
    if (info_.IsRemote) {
      TDatabase* db = Database();
      // Item numbers start at 0, so the last number plus one is the base to which the server's
      // announced rows are added for the progress.
      rowCount_ = db ? db->GetLastItemNum() + 1 : 0;
    } else {
      rowCount_ = 0;
      StoreFileDate();
    }
  } catch (const std::exception& e) {
    BaseLog("Table tab " + std::to_string(info_.TabId) + ": the data source did not open (NON CRASH): " + e.what());
    // Dropping the source and setting the flag makes the scan end instead of idling on a
    // half-opened source.
    source_.reset();
    nothingToRead_ = true;
  }
}

void TTabData::StoreFileDate() {
  struct stat st {};
  // A failed stat, or a time that cannot be decoded below, leaves the date stored earlier in
  // place.
  if (::stat(GetFileName().c_str(), &st) != 0) return;
  const int64_t ns = plat::TimespecNanos(st.st_mtim);
  TDateTimeParts parts{};
  if (!DecodeDateTime(UnixNanosToLocalDateTime(ns), parts)) return;
  IScanSettings& s = GetScanHost().Settings();
  const std::string section = TabScanSection(info_.TabId);
  WriteSettingInt(s, section, "day", parts.day);
  WriteSettingInt(s, section, "mon", parts.month);
  WriteSettingInt(s, section, "year", parts.year);
  WriteSettingInt(s, section, "hour", parts.hour);
  WriteSettingInt(s, section, "min", parts.minute);
}

void TTabData::PostPosition(int32_t position, bool lastGood, int32_t lastId) {
  TTabDataIniValues v{info_.TabId, position, lastGood, lastId};
  // The values are captured by copy and this is not, so the position is still written if the
  // reader is destroyed before the procedure runs.
  GetScanHost().RunOnUiThread([v] { WriteTabDataIniValues(v); });
}

void TTabData::CloseDataSource() {
  DBAccessLockHold hold;
  openRequested_ = false;
  // Without a source nothing was read, so the stored position is left alone.
  if (!source_) return;
  // A row still waiting for a token is read again next time.
  const int32_t position = pending_ != 1 ? beforeRow_ : source_->GetPosition();
  // The id must go back together with the position. If a row from byte 40 to 52 is waiting, 40 is
  // stored with the id that was current before that row.
  const int32_t lastId = pending_ != 1 ? savedLastIdBefore_ : source_->GetLastID();
  source_.reset();
  pending_ = 1;
  Clear();
  // Not marked as a complete pass, so "lastGoodByte" keeps the value from the last time the end of
  // the file was reached.
  PostPosition(position, false, lastId);
}

int TTabData::AddRow(int32_t& itemNum) {
  itemNum = -1;
  TDatabase* db = Database();
  plat::ComPtr<IJ8OneUse> token;
  // Having no database or no write token is reported like a row the engine did not keep, which
  // makes ReadRows hold the row and try again.
  if (!db || !db->CanModifyIndex(token)) return iarKeptNone;
  const int r = db->AddToIndex(token.Get(), *this, false);
  // The new item's number is taken as the last one, so no other item may be added in between;
  // ReadRows holds the access lock around this.
  if (r != iarKeptNone) itemNum = db->GetLastItemNum();
  return r;
}

int32_t TTabData::FindRowItem() {
  const int32_t u = info_.UniqueField;
  TDatabase* db = Database();
  // An empty unique value identifies no row, so it is never searched for.
  if (!db || u < 0 || static_cast<size_t>(u) >= Columns.size() || Columns[static_cast<size_t>(u)].empty()) return -1;
  auto r = db->FindItems(ftEntireExact, Columns[static_cast<size_t>(u)], u);
  if (!r) return -1;
  auto list = r->GetItemList(nullptr);
  // If several items share the value, only the first in the list is used.
  return list && list->Count() > 0 ? list->Item(0) : -1;
}

void TTabData::RemoveRowItem(int32_t itemNum) {
  TDatabase* db = Database();
  if (itemNum < 0 || !db) return;
  plat::ComPtr<IJ8OneUse> token;
  // Without a write token the removal is handed to DeleteLater, so unlike an insert a delete does
  // not make the reader wait.
  if (db->CanModifyIndex(token))
    db->RemoveFromIndex(token.Get(), itemNum);
  else
    db->DeleteLater(itemNum);
}

int TTabData::UpdateRow(int32_t& itemNum) {
  // The old item is looked up before the new one is added, because afterwards the search would
  // match both. It is removed only once the new one is kept, so a failed update leaves the old row
  // in place.
  const int32_t old = FindRowItem();
  const int r = AddRow(itemNum);
  if (r != iarKeptNone && old != -1) RemoveRowItem(old);
  return r;
}

void TTabData::DeleteRow() { RemoveRowItem(FindRowItem()); }

void TTabData::SetLastIdFromRow() {
  const int32_t u = info_.UniqueField;
  const bool has = u >= 0 && static_cast<size_t>(u) < Columns.size();
  // Needs an open source. A tab without a unique column, or a value that is no plain number, sets
  // the id to 0.
  source_->SetLastID(has ? NumberOr0(Columns[static_cast<size_t>(u)]) : 0);
}

int TTabData::Apply(uint8_t status) {
  int32_t item = -1;
  switch (status) {
    case kSocketInsert: return AddRow(item);
    case kSocketDelete: DeleteRow(); return iarKeptAll;
    case kSocketUpdate: return UpdateRow(item);
    default: return iarKeptAll;  // not applied, and nothing waits
  }
}

bool TTabData::ReadRows(TScanner* scanner, bool& done) {
  DBAccessLockHold hold;
  // Between the request and the opening this is false, so the scan goes on; it is true only when
  // the open found nothing to read.
  if (!source_) return openRequested_ && nothingToRead_;
  auto setMessage = [scanner](const std::string& text) {
    if (scanner && scanner->GetState().GetMessage() != text) scanner->GetState().SetMessage(text);
  };
  if (pending_ != 1) {
    // Columns still holds the waiting row and the source is already past it, so only the command
    // is repeated. It gets one try per slice, and no new line is read in that slice.
    if (Apply(pending_) != iarKeptNone) {
      pending_ = 1;
      SetLastIdFromRow();
      savedLastId_ = source_->GetLastID();
    }
    done = false;
    return false;
  }
  // The total is set once, in bytes, and capped because the progress counts in int.
  if (scanner && !info_.IsRemote && scanner->Progress().GetTotal() == 0)
    scanner->Progress().SetTotal(static_cast<int>(std::min<int64_t>(DataFileSize(), INT32_MAX)));
  std::string line;
  uint8_t status = 0;
  // Only a scan from the start of the file meets the header; one that resumes behind it would lose
  // a data row here.
  if (!info_.IsRemote && source_->GetPosition() == 0) source_->ReadLine(status, line);  // the column names
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> fields;
  while (std::chrono::steady_clock::now() - start < kSliceTime) {
    // With no line buffered from the server, this read only learns the state of the connection.
    // The slice then ends, so an idle connection is not polled for the full slice time.
    if (info_.IsRemote && !source_->HasMore()) {
      source_->ReadLine(status, line);
      if (status == kSocketConnecting) {
        if (scanner) scanner->Progress().Reset();
        setMessage("Connecting; next attempt in " + static_cast<TBufferedDataSocket*>(source_.get())->GetDelayText());
      } else if (status == kSocketWait) {
        source_->SetPosition(savedPosition_);
        source_->SetLastID(savedLastId_);
        setMessage("");
        const int32_t tabId = info_.TabId;
        std::weak_ptr<int> alive = alive_;
        // OnWait runs on the user-interface thread, where the reader may be gone by then; the
        // token is checked first.
        GetScanHost().RunOnUiThread([this, alive, tabId] {
          if (alive.lock() && OnWait) OnWait(tabId);
        });
        return true;
      }
      return false;
    }
    // Taken before the read, since ReadLine moves both on; these are the values stored if the row
    // is still waiting at the close.
    const int32_t before = source_->GetPosition();
    const int32_t lastIdBefore = source_->GetLastID();
    source_->ReadLine(status, line);
    setMessage("");
    if (line.empty()) {
      // An empty line counts as the end only when the file is at its end. Elsewhere it just ends
      // the slice and reading goes on behind it in the next one.
      if (!info_.IsRemote && source_->AtEnd()) {
        PostPosition(source_->GetPosition(), true, source_->GetLastID());
        return true;
      }
      return false;
    }
    done = false;
    if (status == kSocketExpect) {
      // The server announces how many rows follow: 20 announced with 100 counted so far makes a
      // total of 120.
      if (scanner) scanner->Progress().SetTotal(static_cast<int>(NumberOr0(line) + rowCount_));
      return false;
    }
    beforeRow_ = before;
    savedLastIdBefore_ = lastIdBefore;
    savedPosition_ = source_->GetPosition();
    SplitTabLine(line, fields);
    // Each column is assigned, so a short row cannot keep values of the row before it, and surplus
    // fields are dropped.
    for (size_t c = 0; c < Columns.size(); ++c) Columns[c] = c < fields.size() ? fields[c] : std::string();
    StoreDates();
    if (Apply(status) == iarKeptNone) {
      // The value is an insert or an update, because Apply reports deletes and unknown commands as
      // kept.
      pending_ = status;
      return false;
    }
    SetLastIdFromRow();
    // A server's "wait" goes back to the last row applied: its position
    // and its id.
    savedLastId_ = source_->GetLastID();
    if (info_.IsRemote) {
      ++rowCount_;
      if (scanner) scanner->Progress().SetPosition(static_cast<int>(rowCount_));
    } else if (scanner) {
      scanner->Progress().SetPosition(savedPosition_);
    }
  }
  return false;
}

// ---- scanners ----

TGenericScanner::TGenericScanner(int dbId, int n, std::shared_ptr<TTabData> data)
    : TScanner(dbId, n, -1, "Source" + std::to_string(n), "Client" + std::to_string(n), std::to_string(n)),
      data_(std::move(data)) {
  Progress().SetShown(true);
}

void TGenericScanner::OnScanStart() {
  Progress().Reset();
  // With nothing to open the scan is completed at once, as no later slice would find a source.
  if (!data_->RequestOpen()) Complete();
}

void TGenericScanner::OnScanIdle(bool& done) {
  if (data_->ReadRows(this, done)) Complete();
}

void TGenericScanner::OnScanComplete() { data_->CloseDataSource(); }

THistoryScanner::THistoryScanner() : TScanner(kHistoryDbId, 1, -1, "Source1", "Client1", "1") {}

void THistoryScanner::OnScanStart() {
  retry_ = false;
  if (PendingHistory().Count() == 0) Complete();
}

void THistoryScanner::OnScanIdle(bool& done) {
  auto page = PendingHistory().Front();
  if (!page) {
    Complete();
    return;
  }
  TDatabase* db = DatabaseFromId(kHistoryDbId);
  // Without the database the page stays at the front of the queue for a later slice.
  if (!db) return;
  DBAccessLockHold hold;
  plat::ComPtr<IJ8OneUse> token;
  if (!db->CanModifyIndex(token)) return;  // the page waits for the next slice
  done = false;
  TTabRowData row(kHistoryDbId, 6);
  row.Columns = HistoryRow(*page);
  if (db->AddToIndex(token.Get(), row, false) == iarKeptNone) {
    // The engine kept nothing: one more try, then the page is dropped so a
    // page the engine refuses cannot hold the others back.
    if (!retry_) {
      retry_ = true;
      return;
    }
    BaseLog("History: a page the index did not keep was dropped: " + page->Url);
  } else {
    // Written only after the index kept the page, so the recovery file lists no page that was
    // refused.
    AppendRecoveryRow(GetRecoveryFileName(*db), row.Columns);
  }
  retry_ = false;
  // Reached for a page that was kept and for one dropped after its second try; resetting retry_
  // gives the next page its own two tries.
  PendingHistory().PopFront();
}

int ReplayRecoveryFile(TDatabase& db, int rowTexts) {
  DBAccessLockHold hold;
  // Replaying into a database that has items would add the same rows twice.
  if (!db.IsEmpty()) return 0;
  const auto rows = ReadRecoveryRows(GetRecoveryFileName(db));
  if (rows.empty()) return 0;
  plat::ComPtr<IJ8OneUse> token;
  if (!db.CanModifyIndex(token)) return -1;
  TTabRowData item(db.GetDbId(), rowTexts);
  int added = 0;
  for (const auto& row : rows) {
    // A recovery line may hold fewer texts than the item; the missing ones are left empty.
    for (size_t c = 0; c < item.Columns.size(); ++c) item.Columns[c] = c < row.size() ? row[c] : std::string();
    // A row the engine does not keep is passed over and not counted, so the result can be less
    // than the rows in the file.
    if (db.AddToIndex(token.Get(), item, false) != iarKeptNone) ++added;
  }
  return added;
}

}  // namespace j8
