/*
 * Wraps one engine database in a TDatabase and adds what the scanners need around it: a persistent
 * queue of deferred removals, a set of seen items, and the handling of unloads. The engine holds
 * the object's address as a cookie, and lookups by index or id turn it back into an object only
 * after checking a list of live ones. A rescan clears seen bits, marks items as they are met and
 * removes the unmarked ones, directly if the index can be modified and through the queue
 * otherwise. Engine failures become neutral return values, while failed writes are also noted as
 * lost work.
 */
#include "index/database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/assert.h"
#include "base/exception.h"
#include "index/engine_binding.h"
#include "index/scanner_hooks.h"
#include "platform/com/wide_string.h"
#include "platform/registry/atomic_file.h"
#include "services/identity.h"
#include "services/usage_log.h"

namespace j8 {
namespace fs = std::filesystem;
using plat::Utf8ToWide;
using plat::WideToUtf8;

namespace {

// The TDatabase objects alive, so that an engine cookie is trusted only
// while its object lives.
std::mutex g_liveMu;
// Guarded by g_liveMu. Entries are added at the end of a successful engine creation and taken out
// in the destructor.
std::set<const TDatabase*> g_live;

// Compares addresses without dereferencing the pointer, so it may be called with the address of an
// object that is already gone.
bool IsLive(const TDatabase* db) {
  std::lock_guard<std::mutex> g(g_liveMu);
  return g_live.count(db) != 0;
}

// The cookie is the address passed to CreateDatabase in the constructor. It is cast first but used
// only after the live check.
TDatabase* FromEngineDatabase(IJ8Database* db) {
  intptr_t cookie = 0;
  if (!db || plat::Failed(db->Cookie(&cookie))) return nullptr;
  auto* d = reinterpret_cast<TDatabase*>(cookie);
  return IsLive(d) ? d : nullptr;
}

// Strict decimal: digits only (an optional minus), no blanks.
bool ParseItemNumber(const std::string& s, int32_t& out) {
  // Eleven characters are enough for the longest valid number, -2147483648, and keep the 64-bit
  // sum below from overflowing.
  if (s.empty() || s.size() > 11) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  // A lone minus sign has no digits and is refused.
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  // Eleven digits can still be too large: 99999999999 fits the 64-bit sum but is rejected here.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// ---- TLoadEvents ----

TLoadEvents::TLoadEvents() : engineEvents_(new TLoadEventsImplementation(this)) {}
TLoadEvents::~TLoadEvents() = default;
// The base versions do nothing, so a subclass overrides just the events it needs.
void TLoadEvents::OnLoadStart(int32_t, bool) {}
void TLoadEvents::OnLoadComplete(int32_t, bool) {}
void TLoadEvents::OnUnload(int32_t, bool, bool) {}

HRESULT TLoadEventsImplementation::OnLoadStart(int32_t dbId, bool initialLoad) {
  events_->OnLoadStart(dbId, initialLoad);
  return plat::S_OK;
}

HRESULT TLoadEventsImplementation::OnLoadComplete(int32_t dbId, bool initialLoad) {
  events_->OnLoadComplete(dbId, initialLoad);
  return plat::S_OK;
}

HRESULT TLoadEventsImplementation::OnUnload(int32_t dbId, J8UnloadReason reason) {
  // Goes to the database these events were attached to, and its HandleUnload then calls back into
  // the events with the save and release decisions. Before attachment there is no database and the
  // event is ignored.
  if (TDatabase* db = events_->Database()) db->HandleUnload(dbId, reason);
  return plat::S_OK;
}

HRESULT TLoadEventsImplementation::OnCrashCleanup(int32_t dbId) {
  // Looks the database up by id, so it acts only if a live object is registered for that id.
  if (TDatabase* db = DatabaseFromId(dbId)) db->DeleteSideFiles();
  return plat::S_OK;
}

// ---- TDatabase: construction ----

TDatabase::TDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                     const std::string& dataPath) {
  // The object's address is handed over as the cookie before construction has finished; until the
  // insertion below, lookups do not recognise it and answer null.
  IJ8* engine = GetEngine();
  if (!engine || plat::Failed(engine->CreateDatabase(dbId, Utf8ToWide(dbName), Utf8ToWide(fnPrefix),
                                                     reinterpret_cast<intptr_t>(this), Utf8ToWide(dataPath),
                                                     u"lookwise", db_.Put())) ||
      !db_)
    throw Exception("Could not create database " + std::to_string(dbId));
  {
    // Comes after the throw on purpose. A constructor that throws runs no destructor, so an
    // earlier insertion would leave a dead address in the set.
    std::lock_guard<std::mutex> g(g_liveMu);
    g_live.insert(this);
  }
  seen_.SetItem(-1, dbId);
  // Needs the engine database, because the file path is built from its data path and prefix.
  LoadDeleteLaterFile();
}

TDatabase::~TDatabase() {
  // Scanners are stopped first, while the object is still whole. It then leaves the live set so no
  // lookup can find it, the engine's events are detached before events_ is destroyed with the
  // other members, and the engine database is released last.
  GetScannerHooks().StopScanners(GetDbId());
  {
    std::lock_guard<std::mutex> g(g_liveMu);
    g_live.erase(this);
  }
  if (db_ && events_) db_->SetupLoadEvents(nullptr);
  db_ = nullptr;
}

// The prefix is joined on directly: "all" gives alldeletelater.txt in the data folder.
std::string TDatabase::DeleteLaterPath() { return GetDataPath() + "/" + GetFileNamePrefix() + "deletelater.txt"; }

void TDatabase::LoadDeleteLaterFile() {
  std::ifstream in(DeleteLaterPath(), std::ios::binary);
  if (!in) return;
  std::string line;
  int skipped = 0;
  std::vector<int32_t> items;
  while (std::getline(in, line)) {
    // The file is read in binary mode, so the CR of each CR LF line end is still there. Lines with
    // a plain LF are accepted too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int32_t n = 0;
    if (ParseItemNumber(line, n))
      items.push_back(n);
    else if (!line.empty())
      ++skipped;
  }
  if (skipped > 0)
    WriteLogLine("Skipped " + std::to_string(skipped) + " bad lines of " + GetFileNamePrefix() +
                 "deletelater.txt (NON CRASH)");
  // The lock is taken only once the file has been read and parsed.
  std::lock_guard<std::mutex> g(queueMu_);
  for (int32_t n : items) {
    auto e = std::make_unique<TItemNum>();
    e->SetItem(n, GetDbId());
    queue_.push_back(std::move(e));
  }
  // queueCount_ is the number of slots in use, and queue_ may hold spare ones behind them. The
  // size can serve as the count here because loading happens in the constructor, before any spare
  // slot exists.
  queueCount_ = static_cast<int>(queue_.size());
  if (queueCount_ >= 1000) LogLargeRemoval(queueCount_, 1);
}

void TDatabase::SaveDeleteLaterFile() {
  std::string path = DeleteLaterPath();
  std::string text;
  {
    std::lock_guard<std::mutex> g(queueMu_);
    // Stops at queueCount_, since the slots behind it hold -1 and not item numbers. The text is
    // built under the lock and written after the lock is released.
    for (int i = 0; i < queueCount_; ++i) text += std::to_string(queue_[static_cast<size_t>(i)]->GetItemNum()) + "\r\n";
  }
  std::error_code ec;
  // An empty queue removes the file; otherwise the next start would load removals that are already
  // done.
  if (text.empty()) {
    fs::remove(path, ec);
    return;
  }
  // Written beside, flushed to disk and renamed, so a crash or a power cut
  // leaves the old queue or the new.
  if (int err = plat::WriteFileAtomically(path, text)) {
    throw Exception("Could not save " + fs::path(path).filename().string() + " (" + std::to_string(err) +
                    ") (NON CRASH)");
  }
}

void TDatabase::SetLoadEvents(std::unique_ptr<TLoadEvents> events) {
  events_ = std::move(events);
  if (!events_) return;
  // The back pointer is set before the engine is connected, so an unload event that arrives at
  // once finds its database.
  events_->database_ = this;
  events_->deleteLaterFile_ = DeleteLaterPath();
  db_->SetupLoadEvents(events_->EngineEvents());
}

void TDatabase::SetupFieldCount(int32_t count) { db_->SetupFieldCount(count); }

void TDatabase::SetupField(int32_t index, const std::string& name, J8FieldDataType dataType, J8FieldType fieldType,
                           bool isBig, bool inCols, bool isContent) {
  db_->SetupField(index, Utf8ToWide(name), dataType, fieldType, isBig, inCols, isContent, -1, -1);
}

void TDatabase::SetupFieldComponents(int32_t index, int32_t sortField, const std::vector<int32_t>& components) {
  db_->SetupFieldComponents(index, sortField, components);
}

void TDatabase::SetupColumn(const std::string& columnName, int32_t fieldIndex) {
  db_->SetupColumn(Utf8ToWide(columnName), fieldIndex);
}

// ---- reads ----

int32_t TDatabase::GetDbId() {
  // Getters in this group share one pattern: with no engine database or a failed call they answer
  // a neutral value, here -1, so callers see no error.
  int32_t id = -1;
  return db_ && plat::Succeeded(db_->DbId(&id)) ? id : -1;
}

std::string TDatabase::GetDbName() {
  std::u16string s;
  return db_ && plat::Succeeded(db_->DbName(&s)) ? WideToUtf8(s) : std::string();
}

std::string TDatabase::GetFileNamePrefix() {
  std::u16string s;
  return db_ && plat::Succeeded(db_->FileNamePrefix(&s)) ? WideToUtf8(s) : std::string();
}

std::string TDatabase::GetDataPath() {
  std::u16string s;
  return db_ && plat::Succeeded(db_->DataPath(&s)) ? WideToUtf8(s) : std::string();
}

uint32_t TDatabase::GetModifyVersion() {
  uint32_t v = 0;
  return db_ && plat::Succeeded(db_->ModifyVersion(&v)) ? v : 0;
}

int32_t TDatabase::GetLastItemNum() {
  int32_t n = -1;
  return db_ && plat::Succeeded(db_->LastItemNum(&n)) ? n : -1;
}

bool TDatabase::IsContentField(int32_t field) {
  bool b = false;
  return db_ && plat::Succeeded(db_->IsContentField(field, &b)) && b;
}

bool TDatabase::IsValid(int32_t itemNum) {
  bool b = false;
  return db_ && plat::Succeeded(db_->IsValid(itemNum, &b)) && b;
}

bool TDatabase::IsRemovedOrInvalid(int32_t itemNum) {
  // A failed call answers false, which callers such as RemoveNow take to mean that the item is
  // still there.
  bool b = false;
  return db_ && plat::Succeeded(db_->IsRemovedOrInvalid(itemNum, &b)) && b;
}

bool TDatabase::WasLeftOpen(int32_t itemNum) {
  bool b = false;
  return db_ && plat::Succeeded(db_->WasLeftOpen(itemNum, &b)) && b;
}

bool TDatabase::IsEmpty() {
  bool b = false;
  return db_ && plat::Succeeded(db_->IsEmpty(&b)) && b;
}

bool TDatabase::IsLoadState(J8LoadState state) {
  // A failed call matches no state at all, not even lsNotLoaded, because success is tested before
  // the comparison.
  J8LoadState s = lsNotLoaded;
  return db_ && plat::Succeeded(db_->LoadState(&s)) && s == state;
}

std::string TDatabase::GetFieldString(int32_t field, int32_t itemNum) {
  std::u16string s;
  return db_ && plat::Succeeded(db_->GetFieldString(field, itemNum, &s)) ? WideToUtf8(s) : std::string();
}

std::shared_ptr<IItemResults> TDatabase::FindItems(J8FindType findType, const std::string& term, int32_t field) {
  plat::ComPtr<IJ8ItemResult> r;
  // Null means that the search failed; a search without hits returns a result that counts zero.
  if (!db_ || plat::Failed(db_->FindItems(findType, Utf8ToWide(term), field, r.Put()))) return nullptr;
  return MakeItemResults(r.Get());
}

std::shared_ptr<IPositionResults> TDatabase::FindPositions(J8FindType findType, const std::u16string& term,
                                                           int32_t field, const std::u16string& text) {
  plat::ComPtr<IJ8PositionResult> r;
  if (!db_ || plat::Failed(db_->FindPositions(findType, term, field, text, r.Put()))) return nullptr;
  return MakePositionResults(r.Get());
}

void TDatabase::Presort(int32_t field) {
  if (db_) db_->Presort({field}, {0});
}

std::string TDatabase::GetPreviewHtml(int32_t, int) { return {}; }

// ---- writes ----

bool TDatabase::CanModifyIndex(plat::ComPtr<IJ8OneUse>& oneUse) {
  // Any token the caller still holds is let go before a new one is asked for. Only S_OK with a
  // real token counts as permission; other success codes do not.
  oneUse = nullptr;
  return db_ && db_->CanModifyIndex(oneUse.Put()) == plat::S_OK && oneUse;
}

// A full disk outranks the other cause: it overwrites whatever is recorded, while an abort is
// noted only if nothing is. Other results leave the record alone.
void TDatabase::NoteLostWork(HRESULT hr) {
  if (hr == plat::STG_E_MEDIUMFULL)
    lostWork_ = kLostToFullDisk;
  else if (hr == plat::E_ABORT && lostWork_ == kNoLostWork)
    lostWork_ = kLostOtherwise;
}

bool TDatabase::TakeLostWork(bool& diskFull) {
  // Reading and clearing are one atomic step, so each recorded loss is reported once, even if
  // another thread notes a new one at that moment.
  const int lost = lostWork_.exchange(kNoLostWork);
  diskFull = lost == kLostToFullDisk;
  return lost != kNoLostWork;
}

J8IndexAddResult TDatabase::AddToIndex(IJ8OneUse* oneUse, TIndexItem& item, bool willAddMore) {
  J8IndexAddResult r = iarKeptNone;
  if (!db_) return iarKeptNone;
  const HRESULT hr = db_->AddToIndex(oneUse, item.EngineItem(), willAddMore, &r);
  // The code is noted before it is reduced to iarKeptNone, since that value cannot tell the caller
  // whether the engine failed or simply kept nothing.
  NoteLostWork(hr);
  return plat::Failed(hr) ? iarKeptNone : r;
}

J8IndexAddResult TDatabase::AddMoreToIndex(IJ8OneUse* oneUse, int32_t itemNum, const char16_t* text, int32_t field,
                                           bool finalAdd) {
  J8IndexAddResult r = iarKeptNone;
  if (!db_) return iarKeptNone;
  // Adds further text to an item that already exists, named by its number, where AddToIndex takes
  // a whole item. finalAdd marks the last piece.
  const HRESULT hr = db_->AddMoreToIndexByRef(oneUse, itemNum, text, field, finalAdd, &r);
  NoteLostWork(hr);
  return plat::Failed(hr) ? iarKeptNone : r;
}

plat::ComPtr<IJ8PreparedText> TDatabase::PrepareText(const char16_t* text) {
  plat::ComPtr<IJ8PreparedText> prepared;
  // A failed preparation answers null, so callers must test the result before passing it to
  // AddPreparedToIndex.
  if (db_ && plat::Failed(db_->PrepareText(text, prepared.Put()))) prepared = nullptr;
  return prepared;
}

J8IndexAddResult TDatabase::AddPreparedToIndex(IJ8OneUse* oneUse, int32_t itemNum, IJ8PreparedText* text,
                                               int32_t field, bool finalAdd) {
  J8IndexAddResult r = iarKeptNone;
  if (!db_) return iarKeptNone;
  const HRESULT hr = db_->AddPreparedToIndex(oneUse, itemNum, text, field, finalAdd, &r);
  NoteLostWork(hr);
  return plat::Failed(hr) ? iarKeptNone : r;
}

void TDatabase::RemoveFromIndex(IJ8OneUse* oneUse, int32_t itemNum) {
  if (db_) db_->RemoveFromIndex(oneUse, itemNum);
}

void TDatabase::DeleteLater(int32_t itemNum) {
  // An item already gone is not queued, but only a loaded index is asked about it. In other states
  // the item is queued anyway.
  if (IsLoadState(lsLoaded) && IsRemovedOrInvalid(itemNum)) return;
  const int32_t dbId = GetDbId();
  std::lock_guard<std::mutex> g(queueMu_);
  if (queueCount_ == static_cast<int>(queue_.size())) {
    // Grows to twice the count plus one, so an empty queue gets 1 slot, then 3, then 7. Slots are
    // reused after removals, and the unused ones hold -1.
    size_t grow = static_cast<size_t>(queueCount_) * 2 + 1;
    while (queue_.size() < grow) {
      queue_.push_back(std::make_unique<TItemNum>());
      queue_.back()->SetItem(-1, -1);
    }
  }
  queue_[static_cast<size_t>(queueCount_)]->SetItem(itemNum, dbId);
  ++queueCount_;
}

int TDatabase::DeleteLaterCount() {
  std::lock_guard<std::mutex> g(queueMu_);
  return queueCount_;
}

bool TDatabase::ProcessOneDeleteLater() {
  // The lock is held across the engine calls, so the entry cannot change between being removed
  // from the index and being dropped from the queue.
  std::lock_guard<std::mutex> g(queueMu_);
  if (queueCount_ == 0) return false;
  plat::ComPtr<IJ8OneUse> token;
  if (db_ && db_->CanModifyIndex(token.Put()) == plat::S_OK && token) {
    // Works from the end, so dropping an entry moves no other. If the index cannot be modified
    // now, the entry stays and the method still answers true, which asks for another call.
    TItemNum& e = *queue_[static_cast<size_t>(queueCount_ - 1)];
    db_->RemoveFromIndex(token.Get(), e.GetItemNum());
    e.SetItem(-1, -1);
    --queueCount_;
  }
  return queueCount_ > 0;
}

void TDatabase::Erase(const std::string& reason) {
  // Erasing is allowed only on the scanner thread.
  J8_ASSERT(GetScannerHooks().IsScannerThread());
  const int32_t id = GetDbId();
  // The id is printed unsigned, so the -1 of a failed lookup would appear as 4294967295.
  WriteLogLine("Erasing DB (" + std::to_string(static_cast<uint32_t>(id)) + "," + reason + ")", true);
  GetScannerHooks().ResetAfterErase(id);
  if (db_) db_->Erase();
}

// ---- load state and maintenance ----

bool TDatabase::EnsureLoaded() {
  // Once the application is closing, no load is started and callers are told that the index is not
  // available.
  if (AppClosing.load()) return false;
  bool loaded = false;
  return db_ && plat::Succeeded(db_->EnsureLoaded(&loaded)) && loaded;
}

void TDatabase::LoadNow() {
  if (EnsureLoaded()) return;
  // Drives the engine's load steps until they report done, blocking the caller. It returns no
  // result, so it does not tell whether the load succeeded.
  for (;;) {
    bool done = true;
    EngineLoadIdle(done);
    if (done) break;
  }
}

bool TDatabase::EnsureIncrementalLoaded() {
  bool loaded = false;
  // Only a failed call pauses the scanners. An index that is merely not loaded yet also answers
  // false, but leaves them running.
  if (!db_ || plat::Failed(db_->EnsureIncrementalLoaded(&loaded))) {
    GetScannerHooks().PauseScannersExcept(GetDbId(), 3, "Error loading index");
    return false;
  }
  return loaded;
}

void TDatabase::HandleScanError(bool outOfDiskSpace) {
  // The engine is told first, then the scanners are paused and the condition is posted, so by the
  // time the message is handled both have been informed.
  if (db_) db_->HandleScanError(outOfDiskSpace);
  GetScannerHooks().PauseScannersExcept(GetDbId(), 3, "Error -- click to try again");
  PostEngineCondition(TEngineCondition::ScanError, std::string(), outOfDiskSpace);
}

bool TDatabase::MaybeStartBuild() {
  bool b = false;
  return db_ && plat::Succeeded(db_->MaybeStartBuild(&b)) && b;
}

bool TDatabase::IsBuilding() {
  bool b = false;
  return db_ && plat::Succeeded(db_->IsBuilding(&b)) && b;
}

bool TDatabase::MaybeStartMerge() {
  bool started = false;
  if (!db_ || plat::Failed(db_->MaybeStartMerge(&started)) || !started) return false;
  // Items added from now on count as seen.
  int32_t old = seen_.GetBitSize();
  int32_t limit = GetItemNumLimit();
  seen_.SetBitSize(limit);
  // With 10 bits before and a limit of 13, bits 10, 11 and 12 are set. Older bits keep their
  // state, so a rescan in progress is not disturbed.
  for (int32_t i = old; i < limit; ++i) seen_.SetBit(i, true, GetDbId());
  return true;
}

bool TDatabase::MaybeStartFlush() {
  bool b = false;
  return db_ && plat::Succeeded(db_->MaybeStartFlush(&b)) && b;
}

namespace {
// Shared by the build, merge and flush steps. The return value says whether this operation has
// finished, while done is only ever cleared, so several steps can share one flag.
template <class Step>
bool RunStep(bool& done, Step step, TDatabase& db) {
  bool engineDone = true, finished = true;
  const HRESULT hr = step(&engineDone, &finished);
  db.NoteLostWork(hr);
  // A failed step counts as finished and leaves done as it was, so a broken operation is not
  // repeated forever. The failure has been noted as lost work just before.
  if (plat::Failed(hr)) return true;
  if (!engineDone) done = false;
  return finished;
}
}  // namespace

bool TDatabase::BuildIdle(bool& done) {
  // Without an engine database there is nothing to do, and the operation counts as finished.
  return !db_ || RunStep(done, [&](bool* d, bool* f) { return db_->BuildIdle(d, f); }, *this);
}

bool TDatabase::MergeIdle(bool& done) {
  return !db_ || RunStep(done, [&](bool* d, bool* f) { return db_->MergeIdle(d, f); }, *this);
}

bool TDatabase::FlushIdle(bool& done) {
  return !db_ || RunStep(done, [&](bool* d, bool* f) { return db_->FlushIdle(d, f); }, *this);
}

// Builds report no partial progress: the answer is always 100 of 100.
void TDatabase::GetBuildProgress(int32_t& current, int32_t& total) { current = total = 100; }

void TDatabase::GetMergeProgress(int32_t& current, int32_t& total) {
  if (!db_ || plat::Failed(db_->GetMergeProgress(&current, &total))) current = total = 100;
}

void TDatabase::KeepAlive() {
  // Never starts the first load: an index that is not loaded stays that way, and only one already
  // in another state is renewed.
  if (!IsLoadState(lsNotLoaded)) EnsureLoaded();
}

bool TDatabase::GetErrorFlag(J8ErrorFlag flag) {
  bool b = false;
  return db_ && plat::Succeeded(db_->GetErrorFlag(flag, &b)) && b;
}

void TDatabase::ClearErrorFlag(J8ErrorFlag flag) {
  if (db_) db_->SetErrorFlag(flag, false);
}

// ---- unload ----

void TDatabase::HandleUnload(int32_t dbId, J8UnloadReason reason) {
  // Each unload reason is reduced to one row of decisions, and the code after the switch follows
  // the row without asking for the reason again, except when emptying the queue.
  struct Row {
    bool notify, write, save;
    int release;  // 0 no, 1 yes, 2 when no scanner of the database is scanning or paused
  };
  Row row;
  switch (reason) {
    case urDestroy: row = {true, true, true, 1}; break;
    case urErase: row = {true, false, false, 1}; break;
    // The only reason that may keep the index: release is decided below, and a scanner in state 1
    // or 2 prevents it.
    case urNonUse: row = {true, true, true, 2}; break;
    // Commits notify no scanner and release nothing. A build commit writes the removal queue but
    // asks for no save of side state; a merge commit asks for both.
    case urBuildCommit: row = {false, true, false, 0}; break;
    case urMergeCommit: row = {false, true, true, 0}; break;
    // The uncommitted work is gone: side state noted since the last save
    // (what a scan recorded as read) goes too, as after a crash.
    case urScanError: row = {true, false, false, 1}; break;
    default: J8_ASSERT(!"unknown unload reason"); return;
  }
  if (row.notify) GetScannerHooks().NotifyScannersOfUnload(dbId);
  if (row.write) {
    // A failed save is logged and the unload goes on, since the engine's event has to complete in
    // any case.
    try {
      SaveDeleteLaterFile();
    } catch (const std::exception& e) {
      WriteLogLine(e.what());
    }
  }
  // The queued removals are dropped from memory for these two reasons, and neither writes the
  // queue file. The slots themselves are kept for reuse.
  if (reason == urErase || reason == urScanError) {
    std::lock_guard<std::mutex> g(queueMu_);
    for (int i = 0; i < queueCount_; ++i) queue_[static_cast<size_t>(i)]->SetItem(-1, -1);
    queueCount_ = 0;
  }
  bool release = row.release == 1 ||
                 (row.release == 2 && !GetScannerHooks().AnyOtherInStates(dbId, {1, 2}, nullptr));
  // Runs last and passes on only the two decisions, not the reason: a scan error arrives as save
  // false and release true.
  if (events_) events_->OnUnload(dbId, row.save, release);
}

// ---- seen set ----

void TDatabase::Touch() {
  // The text read is thrown away. The seen-set methods and the removals make this call before they
  // look at any bit.
  std::u16string s;
  if (db_) db_->GetFieldString(-1, -1, &s);
}

int32_t TDatabase::GetItemNumLimit() {
  int32_t n = 0;
  // The number of listed items is just a starting point for the upward search. With 8 items listed
  // and numbers 0 to 9 valid, the search passes 8 and 9 and returns 10. If the search fails, it
  // starts from 0.
  if (auto all = FindItems(ftContainsPrefix, std::string(), -1))
    if (auto list = all->GetItemList(nullptr)) n = list->Count();
  while (IsValid(n)) ++n;
  return n;
}

bool TDatabase::ClearSeenBits(TScanner* scanner, const std::vector<int32_t>* items) {
  Touch();
  const int32_t id = GetDbId();
  int32_t old = seen_.GetBitSize();
  int32_t limit = GetItemNumLimit();
  seen_.SetBitSize(limit);
  if (limit <= 0) return true;
  // Items that appeared since the last sizing may belong to another scanner that is still active.
  // They are marked as seen, so this scanner's rescan does not remove them: with an old size of 10
  // and a limit of 12, bits 10 and 11 are set.
  if (limit > old && GetScannerHooks().AnyOtherInStates(id, {1, 2}, scanner))
    for (int32_t i = old; i < limit; ++i) seen_.SetBit(i, true, id);
  // A given list clears only its own items, and an empty one clears nothing. Null means the whole
  // database, up to the smaller of the old and new sizes.
  if (items) {
    for (int32_t i : *items) seen_.SetBit(i, false, id);
  } else {
    for (int32_t i = 0; i < old && i < limit; ++i) seen_.SetBit(i, false, id);
  }
  return true;
}

bool TDatabase::MarkSeen(int32_t itemNum) {
  Touch();
  // The answer tells whether the item was already seen. Numbers beyond the set count as seen, so
  // items added during a rescan need no bit of their own.
  if (itemNum >= seen_.GetBitSize() || seen_.GetBit(itemNum)) return true;
  seen_.SetBit(itemNum, true, GetDbId());
  return false;
}

bool TDatabase::MarkAllSeen() {
  Touch();
  int32_t limit = GetItemNumLimit();
  seen_.SetBitSize(limit);
  for (int32_t i = 0; i < limit; ++i) seen_.SetBit(i, true, GetDbId());
  return true;
}

int TDatabase::RemoveNow(const std::vector<int32_t>& items) {
  plat::ComPtr<IJ8OneUse> token;
  // One token serves the whole batch. If it is refused, each item goes to the queue instead, and
  // ProcessDeleteLater removes it in a later pass.
  bool canWrite = CanModifyIndex(token);
  int count = 0;
  for (int32_t n : items) {
    // Items already gone are left out of the count, while queued ones are included, so the result
    // can be higher than what has left the index so far.
    if (IsRemovedOrInvalid(n)) continue;
    if (canWrite)
      RemoveFromIndex(token.Get(), n);
    else
      DeleteLater(n);
    ++count;
  }
  return count;
}

int TDatabase::RemoveUnseenItems(TScanner* scanner, const std::vector<int32_t>* items) {
  Touch();
  const int32_t size = seen_.GetBitSize();
  std::vector<int32_t> unseen;
  auto consider = [&](int32_t n) {
    // Numbers outside the set are passed over, which keeps items added since the rescan began from
    // being removed as unseen.
    if (n >= 0 && n < size && !seen_.GetBit(n)) unseen.push_back(n);
  };
  if (items) {
    for (int32_t n : *items) consider(n);
  } else {
    for (int32_t n = 0; n < size; ++n) consider(n);
  }
  int count = RemoveNow(unseen);
  LogLargeRemoval(count, 0);
  // The set is dropped only when no other scanner is active, because one set of bits serves all
  // scanners of this database.
  if (!GetScannerHooks().AnyOtherInStates(GetDbId(), {1, 2}, scanner)) seen_.SetBitSize(0);
  return count;
}

void TDatabase::RemoveItems(IItemList* list) {
  Touch();
  if (!list) return;
  std::vector<int32_t> items;
  // The numbers are copied before anything is removed, so the list is not being read while the
  // index changes.
  for (int32_t i = 0, n = list->Count(); i < n; ++i) items.push_back(list->Item(i));
  LogLargeRemoval(RemoveNow(items), 0);
}

std::vector<int32_t> TDatabase::SelectSource(const std::string& sourceValue, int32_t field) {
  std::vector<int32_t> items;
  // The field is presorted before the exact search. A failed search gives an empty selection, just
  // as a source without items does.
  Presort(field);
  if (auto r = FindItems(ftEntireExact, sourceValue, field))
    if (auto list = r->GetItemList(nullptr))
      for (int32_t i = 0, n = list->Count(); i < n; ++i) items.push_back(list->Item(i));
  return items;
}

// Opens a rescan that EndSourceRescan closes, with MarkSeen called for each item met in between.
// If a source owns items 4, 7 and 9 and only 4 and 9 are marked, item 7 is removed at the end. A
// negative field means the whole database.
bool TDatabase::BeginSourceRescan(TScanner* scanner, const std::string& sourceValue, int32_t field) {
  if (field < 0) return ClearSeenBits(scanner, nullptr);
  std::vector<int32_t> items = SelectSource(sourceValue, field);
  // Passes a pointer even when the selection is empty. Null would clear the bits of the whole
  // database instead of none.
  return ClearSeenBits(scanner, &items);
}

int TDatabase::EndSourceRescan(TScanner* scanner, const std::string& sourceValue, int32_t field) {
  if (field < 0) return RemoveUnseenItems(scanner, nullptr);
  // The selection is made again instead of being remembered from the start, so it reflects the
  // items that carry the source value now.
  std::vector<int32_t> items = SelectSource(sourceValue, field);
  return RemoveUnseenItems(scanner, &items);
}

// ---- registry ----

int DatabaseCount() {
  int32_t n = 0;
  IJ8* e = GetEngine();
  return e && plat::Succeeded(e->DbCount(&n)) ? n : 0;
}

TDatabase* DatabaseFromIndex(int index) {
  IJ8* e = GetEngine();
  plat::ComPtr<IJ8Database> db;
  if (!e || plat::Failed(e->DbFromIndex(index, db.Put()))) return nullptr;
  // Null has two meanings here: the engine has no such database, or it has one whose TDatabase
  // object is no longer alive.
  return FromEngineDatabase(db.Get());
}

TDatabase* DatabaseFromId(int32_t dbId) {
  IJ8* e = GetEngine();
  plat::ComPtr<IJ8Database> db;
  if (!e || plat::Failed(e->DbFromId(dbId, db.Put()))) return nullptr;
  return FromEngineDatabase(db.Get());
}

void ProcessDeleteLater(bool& done) {
  // Takes at most one removal from each database per call, which keeps a single idle step short.
  // done is only cleared, when entries remain, so the caller has to set it to true beforehand.
  for (int i = 0, n = DatabaseCount(); i < n; ++i)
    if (TDatabase* db = DatabaseFromIndex(i))
      if (db->ProcessOneDeleteLater()) done = false;
}

}  // namespace j8
