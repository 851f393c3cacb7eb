#include "engine/store.h"

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/com/wide_string.h"
#include "platform/registry/atomic_file.h"
#include "platform/sys/clock.h"

namespace j8::engine {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kReserveAhead = 1024;
// A reservation is written (and synced) once per step: steps grow with the
// store, a sixteenth of its numbers, so that a large scan syncs the file
// some hundred times instead of once per 1,024 items. A crash skips at most
// one step of numbers.
constexpr uint32_t kMaxReserveStep = 65536;
// More numbers than are ever handed out between two commits: a reservation
// further ahead of the committed counter is damage, not work since a commit.
constexpr int64_t kMaxReservedAhead = 1 << 22;

std::string Decimal(int64_t v) { return std::to_string(v); }

int64_t MetaInt(Connection& c, const char* key, int64_t def) {
  Statement q = c.Prepare("SELECT v FROM meta WHERE k = ?1");
  q.Bind(1, std::string_view(key));
  if (!q.Step()) return def;
  return q.Int(0);
}

// Replaced whole and durably (the rename too), so a power cut never undoes a
// number reservation that items were already given.
void WriteSmallFile(const std::string& path, const std::string& text) {
  const int err = plat::WriteFileAtomically(path, text, 0600);
  if (err == ENOSPC || err == EDQUOT) throw StoreError("cannot write " + path + ": the disk is full", SQLITE_FULL);
  if (err != 0) throw StoreError("cannot write " + path, SQLITE_IOERR);
}

// The number in a small side file, 0 to `max`; -1 when the file is missing,
// -2 when it holds no such number.
int64_t ReadSmallNumber(const std::string& path, int64_t max) {
  std::ifstream in(path);
  if (!in) return -1;
  int64_t v = -1;
  if (!(in >> v) || v < 0 || v > max) return -2;
  return v;
}

// The load reads the file whole, once: mapped, its pages are read without a
// copy each. Only a matter of speed: a store that cannot be mapped is read as
// before.
constexpr int64_t kLoadMapBytes = int64_t{1} << 40;
void SetMapSize(Connection& c, int64_t bytes) {
  if (!c.IsOpen()) return;
  try {
    c.Exec(("PRAGMA mmap_size=" + Decimal(bytes)).c_str());
  } catch (const std::exception&) {
  }
}

}  // namespace

void PutText(std::string& cols, size_t tag, std::string_view text) {
  PutVarint(cols, tag);
  PutVarint(cols, text.size());
  cols.append(text);
}

Store::Store(EngineShared& shared, int32_t dbId, std::u16string folder, std::u16string prefix)
    : shared_(shared), dbId_(dbId), folder_(std::move(folder)), prefix_(std::move(prefix)) {}

Store::~Store() { StopPostingRead(); }

std::string Store::FilePath(const char* suffix) const {
  fs::path p = fs::path(plat::WideToUtf8(folder_)) / (plat::WideToUtf8(prefix_) + "j8" + suffix);
  return p.string();
}

bool Store::Open(const std::string& schema) {
  fs::create_directories(plat::WideToUtf8(folder_));
  std::string marker = FilePath(".open");
  const bool crashed = fs::exists(marker);
  // The marker only tells the next start that this run did not close; one
  // that cannot be written does not keep the store from loading.
  try {
    WriteSmallFile(marker, Decimal(getpid()) + "\n");
  } catch (const StoreError& e) {
    shared_.Log("Index of database " + Decimal(dbId_) + " cannot be marked open: " + e.what());
  }
  conn_.Open(FilePath(".db"));
  conn_.Exec("PRAGMA journal_mode=WAL");
  conn_.Exec("PRAGMA synchronous=FULL");
  // A small page cache: the store is read whole once, at load, and written
  // by appends; the file's pages stay in the system's cache anyway.
  conn_.Exec("PRAGMA cache_size=-2048");
  // Deleted rows are overwritten, so the text of a removed item leaves the
  // file; a new store gives dead pages back to the file system step by step.
  conn_.Exec("PRAGMA secure_delete=ON");
  {
    Statement q = conn_.Prepare("SELECT count(*) FROM sqlite_master");
    if (q.Step() && q.Int(0) == 0) conn_.Exec("PRAGMA auto_vacuum=INCREMENTAL");
  }
  if (crashed) {
    Statement q = conn_.Prepare("PRAGMA quick_check");
    if (!q.Step() || q.Text(0) != "ok") throw CorruptError("integrity check failed");
  }
  conn_.Exec(
      "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS items(num INTEGER PRIMARY KEY, state INTEGER NOT NULL, cols BLOB);"
      "CREATE TABLE IF NOT EXISTS big(num INTEGER NOT NULL, field INTEGER NOT NULL, kind INTEGER NOT NULL,"
      " seq INTEGER NOT NULL, text BLOB, PRIMARY KEY(num, field, kind, seq)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS post(key BLOB NOT NULL, seg INTEGER NOT NULL, data BLOB NOT NULL,"
      " PRIMARY KEY(key, seg)) WITHOUT ROWID;");
  {
    Statement q = conn_.Prepare("SELECT v FROM meta WHERE k = 'schema'");
    if (q.Step() && q.Text(0) != schema) {
      shared_.Log("Index of database " + Decimal(dbId_) + " has another field schema: its items are dropped");
      conn_.Exec("BEGIN; DELETE FROM items; DELETE FROM big; DELETE FROM post; COMMIT;");
    }
  }
  int64_t metaNext = MetaInt(conn_, "next", 0);
  flushSeq_ = static_cast<uint32_t>(MetaInt(conn_, "seq", 0));
  segsSinceMerge_ = static_cast<uint32_t>(MetaInt(conn_, "segs", 0));
  if (metaNext < 0 || metaNext > INT32_MAX) throw CorruptError("bad item counter");
  // A damaged reservation file costs only the numbers it reserved: the items
  // are kept, and numbering goes on one reservation past the store's own
  // counter, so that numbers handed out since the last flush are not reused.
  int64_t reserved = ReadSmallNumber(FilePath(".next"), std::min<int64_t>(metaNext + kMaxReservedAhead, INT32_MAX));
  if (reserved == -2) {
    shared_.Log("Index of database " + Decimal(dbId_) + ": the number reservation file is damaged and ignored");
    reserved = std::min<int64_t>(metaNext + kReserveAhead, INT32_MAX);
  }
  next_ = static_cast<uint32_t>(std::max(metaNext, reserved));
  reserved_ = next_;
  insItem_ = conn_.Prepare("INSERT OR REPLACE INTO items(num, state, cols) VALUES(?1, ?2, ?3)");
  insBig_ = conn_.Prepare("INSERT OR REPLACE INTO big(num, field, kind, seq, text) VALUES(?1, ?2, ?3, ?4, ?5)");
  setState_ = conn_.Prepare("UPDATE items SET state = ?2 WHERE num = ?1");
  setCols_ = conn_.Prepare("UPDATE items SET cols = ?2 WHERE num = ?1");
  insPost_ = conn_.Prepare("INSERT OR REPLACE INTO post(key, seg, data) VALUES(?1, ?2, ?3)");
  delPost_ = conn_.Prepare("DELETE FROM post WHERE key = ?1");
  setMeta_ = conn_.Prepare("INSERT OR REPLACE INTO meta(k, v) VALUES(?1, ?2)");
  getBig_ = conn_.Prepare("SELECT text FROM big WHERE num = ?1 AND field = ?2 AND kind = ?3 ORDER BY seq");
  delItem_ = conn_.Prepare("DELETE FROM items WHERE num = ?1");
  delBig_ = conn_.Prepare("DELETE FROM big WHERE num = ?1");
  EnsureTxn();
  setMeta_.Bind(1, std::string_view("schema")).Bind(2, std::string_view(schema)).Run();
  Commit();
  return crashed;
}

bool Store::Close(bool commit, const std::function<void()>& beforeCommit) {
  StopPostingRead();
  const bool wasOpen = conn_.IsOpen();
  bool ok = true;
  if (wasOpen) {
    try {
      if (inTxn_) {
        if (commit) {
          beforeCommit();
          Commit();
        } else if (!TxnRolledBack()) {
          conn_.Exec("ROLLBACK");
        }
      }
    } catch (const std::exception& e) {
      shared_.Log("Index of database " + Decimal(dbId_) + " could not be committed: " + e.what());
      ok = false;
    }
    inTxn_ = false;
    for (Statement* s : {&insItem_, &insBig_, &setState_, &setCols_, &insPost_, &delPost_, &setMeta_, &getBig_, &read_, &delItem_, &delBig_})
      *s = Statement();
    conn_.Close();
  }
  if (commit && wasOpen) {
    try {
      WriteSmallFile(FilePath(".next"), Decimal(next_) + "\n");
    } catch (const std::exception&) {
    }
  }
  std::error_code ec;
  fs::remove(FilePath(".open"), ec);
  return ok;
}

void Store::RemoveFiles() {
  std::error_code ec;
  for (const char* s : {".db", ".db-wal", ".db-shm", ".next", ".open", ".bad"}) fs::remove(FilePath(s), ec);
}

void Store::SetAsideDamaged() {
  std::error_code ec;
  fs::rename(FilePath(".db"), FilePath(".bad"), ec);
  fs::remove(FilePath(".db-wal"), ec);
  fs::remove(FilePath(".db-shm"), ec);
}

uint32_t Store::NewNumber() {
  const uint32_t n = next_;
  if (n >= reserved_) {
    const uint32_t step = std::clamp<uint32_t>(n / 16, kReserveAhead, kMaxReserveStep);
    const uint32_t r = static_cast<uint32_t>(std::min<int64_t>(int64_t{n} + step, INT32_MAX));
    WriteSmallFile(FilePath(".next"), Decimal(r) + "\n");
    reserved_ = r;
  }
  next_ = n + 1;
  return n;
}

void Store::KeepNumbersFrom(uint32_t next) {
  if (next > next_) next_ = reserved_ = next;
}

struct Store::PostingRead {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
};

void Store::StartPostingRead(PostingRow row) {
  if (!conn_.IsOpen()) throw StoreError("store is not open", SQLITE_MISUSE);
  StopPostingRead();
  postRead_ = std::make_unique<PostingRead>();
  PostingRead* r = postRead_.get();
  r->thread = std::thread([r, path = FilePath(".db"), row = std::move(row)] {
    try {
      Connection c;
      c.Open(path);
      SetMapSize(c, kLoadMapBytes);
      Statement q = c.Prepare("SELECT key, data FROM post ORDER BY key, seg");
      for (uint32_t n = 0; q.Step(); ++n) {
        if ((n & 1023) == 1023 && r->stop.load(std::memory_order_relaxed)) break;
        row(q.Text(0), q.Text(1));
      }
    } catch (...) {
      r->error = std::current_exception();
    }
    std::lock_guard<std::mutex> g(r->mu);
    r->done = true;
    r->cv.notify_all();
  });
}

bool Store::PostingReadDone(uint64_t until) {
  if (!postRead_) return true;
  PostingRead& r = *postRead_;
  {
    std::unique_lock<std::mutex> g(r.mu);
    const uint64_t now = plat::TickMillis();
    // Bounded, so that a far deadline cannot overflow the clock.
    const uint64_t wait = std::min<uint64_t>(until > now ? until - now : 0, 3600 * 1000);
    r.cv.wait_for(g, std::chrono::milliseconds(wait), [&] { return r.done; });
    if (!r.done) return false;
  }
  r.thread.join();
  std::exception_ptr error = r.error;
  postRead_.reset();
  if (error) std::rethrow_exception(error);
  return true;
}

void Store::StopPostingRead() {
  if (!postRead_) return;
  postRead_->stop = true;
  postRead_->thread.join();
  postRead_.reset();
}

void Store::EndRead() {
  StopPostingRead();
  read_ = Statement();
  // The load's mapping goes: mapped pages would stay resident.
  SetMapSize(conn_, 0);
  // The load filled the page cache with pages it will not read again.
  if (conn_.IsOpen()) sqlite3_db_release_memory(conn_.Handle());
}

void Store::ReadItems() {
  SetMapSize(conn_, kLoadMapBytes);
  read_ = conn_.Prepare("SELECT num, state, cols FROM items ORDER BY num");
}

bool Store::ReadRows(uint64_t until, const std::function<void(const Statement&)>& row) {
  for (int n = 0;; ++n) {
    if ((n & 255) == 255 && plat::TickMillis() >= until) return false;
    if (!read_.Step()) return true;
    row(read_);
  }
}

void Store::LoadItemRow(const Statement& row, ItemTable& items, size_t fieldCount) const {
  int64_t num = row.Int(0), st = row.Int(1);
  if (num < 0 || num >= static_cast<int64_t>(next_) || st < kStateLive || st > kStateOpen)
    throw CorruptError("bad item row");
  uint32_t item = static_cast<uint32_t>(num);
  std::string_view cols = row.Text(2);
  if (st == kStateRemoved) {
    items.SetRemoved(item);
  } else {
    items.SetLive(item);
    if (st == kStateOpen) items.leftOpen.insert(item);
  }
  for (size_t pos = 0; pos < cols.size();) {
    uint64_t tag = GetVarint(cols, &pos), len = GetVarint(cols, &pos);
    size_t field = static_cast<size_t>(tag >> 1);
    if (field >= fieldCount || len > cols.size() - pos) throw CorruptError("bad item texts");
    (tag & 1 ? items.itext : items.text)[field].Set(item, cols.substr(pos, len));
    pos += len;
  }
}

bool Store::TxnRolledBack() const {
  return inTxn_ && conn_.IsOpen() && sqlite3_get_autocommit(conn_.Handle()) != 0;
}

void Store::EnsureTxn() {
  if (!conn_.IsOpen()) throw StoreError("store is not open", SQLITE_MISUSE);
  if (TxnRolledBack()) throw StoreError("store: the open transaction was rolled back", SQLITE_ABORT);
  if (!inTxn_) {
    conn_.Exec("BEGIN IMMEDIATE");
    inTxn_ = true;
  }
}

void Store::PutItem(uint32_t item, int state, std::string_view cols) {
  EnsureTxn();
  insItem_.Bind(1, item).Bind(2, state).BindBlob(3, cols).Run();
}

void Store::PutBig(uint32_t item, int32_t field, int kind, int64_t seq, std::string_view text) {
  EnsureTxn();
  insBig_.Bind(1, item).Bind(2, field).Bind(3, kind).Bind(4, seq).BindBlob(5, text).Run();
}

void Store::SetState(uint32_t item, int state) {
  EnsureTxn();
  setState_.Bind(1, item).Bind(2, state).Run();
}

void Store::SetCols(uint32_t item, std::string_view cols) {
  EnsureTxn();
  setCols_.Bind(1, item).BindBlob(2, cols).Run();
}

void Store::AppendPostings(std::string_view key, std::string_view data) {
  EnsureTxn();
  insPost_.BindBlob(1, key).Bind(2, static_cast<int64_t>(++flushSeq_)).BindBlob(3, data).Run();
}

void Store::DeletePostings(std::string_view key) {
  EnsureTxn();
  delPost_.BindBlob(1, key).Run();
}

std::string Store::BigText(uint32_t item, int32_t field, int kind) {
  if (!conn_.IsOpen()) return {};
  std::string out;
  getBig_.Bind(1, item).Bind(2, field).Bind(3, kind);
  bool first = true;
  while (getBig_.Step()) {
    if (!first && kind == 1) out.push_back('\n');
    out.append(getBig_.Text(0));
    first = false;
  }
  getBig_.Reset();
  return out;
}

void Store::PurgeItem(uint32_t item) {
  EnsureTxn();
  delBig_.Bind(1, item).Run();
  delItem_.Bind(1, item).Run();
}

bool Store::CompactStep(int pages) {
  if (!conn_.IsOpen() || inTxn_) return true;
  auto pragma = [this](const char* name) {
    Statement q = conn_.Prepare(name);
    return q.Step() ? q.Int(0) : 0;
  };
  const int64_t total = pragma("PRAGMA page_count"), dead = pragma("PRAGMA freelist_count");
  if (dead == 0) return true;
  if (pragma("PRAGMA auto_vacuum") == 2) {
    conn_.Exec(("PRAGMA incremental_vacuum(" + Decimal(pages) + ")").c_str());
    return dead <= pages;
  }
  // An older store: rebuilt once, in the form that compacts step by step.
  if (dead * 4 < total) return true;
  conn_.Exec("PRAGMA auto_vacuum=INCREMENTAL");
  conn_.Exec("VACUUM");
  return true;
}

bool Store::RewriteDue(int64_t smallBytes, int64_t bigEveryMillis) {
  if (!conn_.IsOpen()) return false;
  Statement q = conn_.Prepare("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
  if (q.Step() && q.Int(0) <= smallBytes) return true;
  // A stamp ahead of the clock (the clock was set back) holds nothing up.
  const int64_t last = MetaInt(conn_, "rewritten", 0), now = plat::NowUnixMillis();
  return now - last >= bigEveryMillis || now < last;
}

void Store::Rewrite() {
  if (!conn_.IsOpen() || inTxn_) return;
  setMeta_.Bind(1, std::string_view("rewritten")).Bind(2, plat::NowUnixMillis()).Run();
  conn_.Exec("VACUUM");
}

void Store::TruncateLog() {
  if (!conn_.IsOpen() || inTxn_) return;
  conn_.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void Store::Commit() {
  if (!inTxn_) return;
  if (TxnRolledBack()) throw StoreError("store: the open transaction was rolled back", SQLITE_ABORT);
  setMeta_.Bind(1, std::string_view("next")).Bind(2, static_cast<int64_t>(next_)).Run();
  setMeta_.Bind(1, std::string_view("seq")).Bind(2, static_cast<int64_t>(flushSeq_)).Run();
  setMeta_.Bind(1, std::string_view("segs")).Bind(2, static_cast<int64_t>(segsSinceMerge_)).Run();
  conn_.Exec("COMMIT");
  inTxn_ = false;
}

void Store::Rollback() {
  try {
    conn_.Exec("ROLLBACK");
  } catch (const std::exception&) {
  }
  inTxn_ = false;
}

}  // namespace j8::engine
