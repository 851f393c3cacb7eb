#include "engine/database.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "engine/objects.h"
#include "engine/words.h"
#include "platform/com/wide_string.h"
#include "platform/registry/atomic_file.h"
#include "platform/sys/clock.h"

namespace j8::engine {
namespace fs = std::filesystem;
using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::E_POINTER;
using plat::S_FALSE;
using plat::S_OK;

namespace {

constexpr int kStateLive = 1, kStateRemoved = 2, kStateOpen = 3;
constexpr size_t kKeysPerStep = 20000;
constexpr size_t kCachePrefixMax = 3;
constexpr size_t kCacheMinPostings = 20000;
constexpr size_t kCacheEntries = 256;
constexpr uint32_t kReserveAhead = 1024;
constexpr uint32_t kMergeAfterCommits = 8;

class CorruptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

uint64_t GetVarint(std::string_view s, size_t* pos) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= s.size()) throw CorruptError("truncated number");
    uint8_t b = static_cast<uint8_t>(s[(*pos)++]);
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
  throw CorruptError("bad number");
}

// One text of an item's row: its tag (field * 2, + 1 for an indexing text
// of its own), its length and its bytes.
void PutText(std::string& cols, size_t tag, std::string_view text) {
  PutVarint(cols, tag);
  PutVarint(cols, text.size());
  cols.append(text);
}

std::string EncodePostings(const uint32_t* begin, const uint32_t* end) {
  std::string out;
  uint32_t prev = 0;
  bool first = true;
  for (const uint32_t* p = begin; p != end; ++p) {
    PutVarint(out, first ? *p : *p - prev);
    prev = *p;
    first = false;
  }
  return out;
}

std::string Key(const std::string& word, int32_t field) {
  std::string k = word;
  k.push_back('\0');
  k.push_back(static_cast<char>((field >> 8) & 0xFF));
  k.push_back(static_cast<char>(field & 0xFF));
  return k;
}

int32_t KeyField(std::string_view k) {
  return (static_cast<uint8_t>(k[k.size() - 2]) << 8) | static_cast<uint8_t>(k[k.size() - 1]);
}

bool NumericType(J8FieldDataType t) {
  return t == fdtDate || t == fdtInt64 || t == fdtDouble || t == fdtInt32;
}

double ParseNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || std::isnan(v)) return -std::numeric_limits<double>::infinity();
  return v;
}

// "1.10.2" -> big-endian 64-bit components, so byte order is version order.
std::string VersionKey(std::string_view s) {
  std::string out;
  uint64_t cur = 0;
  auto flush = [&] {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((cur >> (i * 8)) & 0xFF));
    cur = 0;
  };
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.') {
      flush();
    }
  }
  if (!s.empty()) flush();
  return out;
}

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
  if (plat::WriteFileAtomically(path, text, 0600) != 0) throw StoreError("cannot write " + path, SQLITE_IOERR);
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

}  // namespace

// ---- TextColumn / FieldOrder ----

void TextColumn::Set(uint32_t item, std::string_view text) {
  if (item >= off_.size()) {
    off_.resize(item + 1, 0);
    len_.resize(item + 1, 0);
  }
  off_[item] = arena_.size();
  len_[item] = static_cast<uint32_t>(text.size());
  arena_.append(text);
}

int FieldOrder::Compare(uint32_t a, uint32_t b) const {
  if (kind == kNumber) {
    double x = a < num.size() ? num[a] : -INFINITY, y = b < num.size() ? num[b] : -INFINITY;
    return x < y ? -1 : y < x ? 1 : 0;
  }
  int c = text.Get(a).compare(text.Get(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- construction, identity, schema ----

Database::Database(std::shared_ptr<EngineShared> shared, int32_t id, std::u16string name, std::u16string prefix,
                   intptr_t cookie, std::u16string dataPath)
    : shared_(std::move(shared)),
      id_(id),
      name_(std::move(name)),
      prefix_(std::move(prefix)),
      dataPath_(std::move(dataPath)),
      cookie_(cookie) {
  lastUse_ = plat::TickMillis();
}

Database::~Database() { Shutdown(); }

std::string Database::FilePath(const char* suffix) const {
  fs::path p = fs::path(plat::WideToUtf8(dataPath_)) / (plat::WideToUtf8(prefix_) + "j8" + suffix);
  return p.string();
}

void Database::Touch() { lastUse_.store(plat::TickMillis(), std::memory_order_relaxed); }

HRESULT Database::DbId(int32_t* id) {
  if (!id) return E_POINTER;
  *id = id_;
  return S_OK;
}
HRESULT Database::DbName(std::u16string* name) {
  if (!name) return E_POINTER;
  *name = name_;
  return S_OK;
}
HRESULT Database::FileNamePrefix(std::u16string* prefix) {
  if (!prefix) return E_POINTER;
  *prefix = prefix_;
  return S_OK;
}
HRESULT Database::DataPath(std::u16string* path) {
  if (!path) return E_POINTER;
  *path = dataPath_;
  return S_OK;
}
HRESULT Database::Cookie(intptr_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = cookie_.load();
  return S_OK;
}

HRESULT Database::SetupFieldCount(int32_t count) {
  if (count < 0 || count > 65535) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  fields_.resize(static_cast<size_t>(count));
  text_.resize(fields_.size());
  itext_.resize(fields_.size());
  orders_.clear();
  return S_OK;
}

HRESULT Database::SetupField(int32_t index, const std::u16string& name, J8FieldDataType dataType,
                             J8FieldType fieldType, bool isBig, bool inCols, bool isContent, int32_t, int32_t) {
  std::lock_guard<std::mutex> g(mu_);
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return E_INVALIDARG;
  FieldDef& f = fields_[static_cast<size_t>(index)];
  f.name = plat::WideToUtf8(name);
  f.dataType = dataType;
  f.fieldType = fieldType;
  f.big = isBig;
  f.inCols = inCols;
  f.content = isContent;
  orders_.clear();
  return S_OK;
}

HRESULT Database::SetupFieldComponents(int32_t index, int32_t sortField, const std::vector<int32_t>& components) {
  std::lock_guard<std::mutex> g(mu_);
  auto valid = [&](int32_t f) { return f >= 0 && static_cast<size_t>(f) < fields_.size() && f != index; };
  if (index < 0 || static_cast<size_t>(index) >= fields_.size() || !valid(sortField)) return E_INVALIDARG;
  for (int32_t c : components)
    if (!valid(c) || !fields_[static_cast<size_t>(c)].components.empty()) return E_INVALIDARG;
  fields_[static_cast<size_t>(index)].components = components;
  fields_[static_cast<size_t>(index)].sortField = sortField;
  orders_.clear();
  return S_OK;
}

HRESULT Database::SetupColumn(const std::u16string& columnName, int32_t fieldIndex) {
  std::lock_guard<std::mutex> g(mu_);
  if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= fields_.size()) return E_INVALIDARG;
  std::string key = FoldWhole(std::u16string_view(columnName));
  if (key.empty()) return E_INVALIDARG;
  columns_[key] = fieldIndex;
  return S_OK;
}

int32_t Database::ColumnField(const std::string& foldedName) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = columns_.find(foldedName);
  return it == columns_.end() ? -1 : it->second;
}

HRESULT Database::SetupLoadEvents(IJ8LoadEvents* events) {
  std::lock_guard<std::mutex> g(mu_);
  events_ = plat::ComPtr<IJ8LoadEvents>(events);
  return S_OK;
}

std::string Database::SchemaSignature() const {
  // "v2": words folded by the program's fold; an index of another form is dropped
  // and rebuilt, as for a changed field schema.
  std::string s = "v2;" + Decimal(static_cast<int64_t>(fields_.size()));
  for (const FieldDef& f : fields_) {
    s += ";" + Decimal(f.dataType) + "," + Decimal(f.fieldType) + "," + (f.big ? "b" : "") + (f.content ? "c" : "");
    for (int32_t c : f.components) s += "+" + Decimal(c);
  }
  return s;
}

// ---- callbacks ----

void Database::Fire(Callbacks& cbs, std::function<void(IJ8LoadEvents*)> f) {
  plat::ComPtr<IJ8LoadEvents> ev = events_;
  if (ev) cbs.push_back([ev, f = std::move(f)] { f(ev.Get()); });
}

void Database::RunCallbacks(Callbacks& cbs) {
  for (auto& cb : cbs) {
    try {
      cb();
    } catch (const std::exception& e) {
      shared_->LogException("load event handler raised", e.what(), 0);
    }
  }
  cbs.clear();
}

// ---- load state ----

HRESULT Database::LoadState(J8LoadState* state) {
  if (!state) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *state = state_;
  return S_OK;
}

HRESULT Database::EnsureLoaded(bool* loaded) {
  if (!loaded) return E_POINTER;
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return E_FAIL;
  *loaded = state_ == lsLoaded;
  if (!*loaded) loadRequested_ = true;
  return S_OK;
}

HRESULT Database::EnsureIncrementalLoaded(bool* loaded) { return EnsureLoaded(loaded); }

bool Database::LoadStep() {
  Callbacks cbs;
  bool more = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || !loadRequested_ || state_ == lsLoaded) return false;
    bool initial = !everLoaded_;
    if (state_ == lsNotLoaded) {
      state_ = lsLoading;
      loadPhase_ = 0;
      Fire(cbs, [id = id_, initial](IJ8LoadEvents* e) { e->OnLoadStart(id, initial); });
    }
    uint64_t until = plat::TickMillis() + kStepMillis;
    try {
      if (loadPhase_ == 0) {
        OpenStore(cbs);
        loadStmt_ = conn_.Prepare("SELECT num, state, cols FROM items ORDER BY num");
        loadPhase_ = 1;
      }
      if (loadPhase_ == 1 && LoadChunk(until)) {
        loadStmt_ = conn_.Prepare("SELECT key, data FROM post ORDER BY key, seg");
        loadPhase_ = 2;
      }
      if (loadPhase_ == 2 && LoadChunk(until)) {
        loadStmt_ = Statement();
        loadPhase_ = 3;
      }
    } catch (const std::exception& e) {
      FailLoad(e.what(), cbs);
    }
    if (loadPhase_ == 3) {
      state_ = lsLoaded;
      loadRequested_ = false;
      everLoaded_ = true;
      Touch();
      modifyVersion_++;
      Fire(cbs, [id = id_, initial](IJ8LoadEvents* e) { e->OnLoadComplete(id, initial); });
    }
    more = state_ != lsLoaded;
  }
  RunCallbacks(cbs);
  return more;
}

void Database::OpenStore(Callbacks& cbs) {
  fs::create_directories(plat::WideToUtf8(dataPath_));
  std::string marker = FilePath(".open");
  crashed_ = fs::exists(marker);
  // The marker only tells the next start that this run did not close; one
  // that cannot be written does not keep the store from loading.
  try {
    WriteSmallFile(marker, Decimal(getpid()) + "\n");
  } catch (const StoreError& e) {
    shared_->Log("Index of database " + Decimal(id_) + " cannot be marked open: " + e.what());
  }
  conn_.Open(FilePath(".db"));
  conn_.Exec("PRAGMA journal_mode=WAL");
  conn_.Exec("PRAGMA synchronous=FULL");
  conn_.Exec("PRAGMA cache_size=-16384");
  if (crashed_) {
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
  std::string schema = SchemaSignature();
  {
    Statement q = conn_.Prepare("SELECT v FROM meta WHERE k = 'schema'");
    if (q.Step() && q.Text(0) != schema) {
      shared_->Log("Index of database " + Decimal(id_) + " has another field schema: its items are dropped");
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
  int64_t reserved = ReadSmallNumber(FilePath(".next"), INT32_MAX);
  if (reserved == -2) {
    shared_->Log("Index of database " + Decimal(id_) + ": the number reservation file is damaged and ignored");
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
  EnsureTxn();
  setMeta_.Bind(1, std::string_view("schema")).Bind(2, std::string_view(schema)).Run();
  CommitNow();
  itemState_.assign(next_, 0);
  live_.Resize(next_);
  if (crashed_) Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnCrashCleanup(id); });
}

bool Database::LoadChunk(uint64_t until) {
  for (int n = 0;; ++n) {
    if ((n & 255) == 255 && plat::TickMillis() >= until) return false;
    if (!loadStmt_.Step()) return true;
    if (loadPhase_ == 1) {
      int64_t num = loadStmt_.Int(0), st = loadStmt_.Int(1);
      if (num < 0 || num >= static_cast<int64_t>(next_) || st < kStateLive || st > kStateOpen)
        throw CorruptError("bad item row");
      uint32_t item = static_cast<uint32_t>(num);
      std::string_view cols = loadStmt_.Text(2);
      itemState_[item] = st == kStateRemoved ? kStateRemoved : kStateLive;
      if (itemState_[item] == kStateLive) {
        live_.Set(item);
        ++liveCount_;
      }
      for (size_t pos = 0; pos < cols.size();) {
        uint64_t tag = GetVarint(cols, &pos), len = GetVarint(cols, &pos);
        size_t field = static_cast<size_t>(tag >> 1);
        if (field >= fields_.size() || len > cols.size() - pos) throw CorruptError("bad item texts");
        (tag & 1 ? itext_ : text_)[field].Set(item, cols.substr(pos, len));
        pos += len;
      }
    } else {
      std::string_view key = loadStmt_.Text(0), data = loadStmt_.Text(1);
      if (key.size() < 3 || key[key.size() - 3] != '\0') throw CorruptError("bad index key");
      auto it = dict_.lower_bound(key);
      if (it == dict_.end() || it->first != key) it = dict_.emplace_hint(it, std::string(key), Posting());
      Posting& p = it->second;
      bool sorted = true, firstInRow = true;
      uint64_t prev = 0;
      for (size_t pos = 0; pos < data.size();) {
        uint64_t v = GetVarint(data, &pos);
        uint64_t item = firstInRow ? v : prev + v;
        firstInRow = false;
        if (item >= next_) throw CorruptError("bad index entry");
        if (!p.items.empty() && item <= p.items.back()) sorted = false;
        p.items.push_back(static_cast<uint32_t>(item));
        prev = item;
      }
      if (!sorted) {
        std::sort(p.items.begin(), p.items.end());
        p.items.erase(std::unique(p.items.begin(), p.items.end()), p.items.end());
      }
      p.flushed = static_cast<uint32_t>(p.items.size());
      ++p.rows;
    }
  }
}

void Database::FailLoad(const std::string& why, Callbacks& cbs) {
  flags_[efLoadError] = true;
  shared_->Log("Index of database " + Decimal(id_) + " could not be loaded (" + why + "); it starts empty");
  loadStmt_ = Statement();
  CloseStore(false);
  std::error_code ec;
  fs::rename(FilePath(".db"), FilePath(".bad"), ec);
  fs::remove(FilePath(".db-wal"), ec);
  fs::remove(FilePath(".db-shm"), ec);
  uint32_t keepNext = std::max(next_, reserved_);
  ResetMemory();
  try {
    OpenStore(cbs);
    if (keepNext > next_) {
      next_ = reserved_ = keepNext;
      itemState_.assign(next_, 0);
      live_.Resize(next_);
    }
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " cannot be created: " + e.what());
    CloseStore(false);
  }
  loadPhase_ = 3;
}

void Database::ResetMemory() {
  itemState_.clear();
  live_ = Bits();
  liveCount_ = 0;
  open_.clear();
  for (auto& t : text_) t.Clear();
  for (auto& t : itext_) t.Clear();
  dirtyKeys_.clear();
  dict_.clear();
  prefixCache_.clear();
  orders_.clear();
  next_ = reserved_ = 0;
  dirty_ = false;
  building_ = merging_ = flushing_ = false;
}

void Database::CloseStore(bool commit) {
  const bool wasOpen = conn_.IsOpen();
  if (wasOpen) {
    try {
      if (inTxn_) {
        if (commit) {
          WriteDirtyKeys(SIZE_MAX);
          CommitNow();
        } else {
          conn_.Exec("ROLLBACK");
        }
      }
    } catch (const std::exception& e) {
      shared_->Log("Index of database " + Decimal(id_) + " could not be committed: " + e.what());
      flags_[efCommitError] = true;
    }
    inTxn_ = false;
    for (Statement* s : {&insItem_, &insBig_, &setState_, &setCols_, &insPost_, &delPost_, &setMeta_, &getBig_})
      *s = Statement();
    loadStmt_ = Statement();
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
}

void Database::RemoveStoreFiles() {
  std::error_code ec;
  for (const char* s : {".db", ".db-wal", ".db-shm", ".next", ".open", ".bad"}) fs::remove(FilePath(s), ec);
}

void Database::EnsureTxn() {
  if (!conn_.IsOpen()) throw StoreError("store is not open", SQLITE_MISUSE);
  if (!inTxn_) {
    conn_.Exec("BEGIN IMMEDIATE");
    inTxn_ = true;
  }
}

void Database::WriteDirtyKeys(size_t maxKeys) {
  if (dirtyKeys_.empty()) return;
  EnsureTxn();
  for (size_t n = 0; n < maxKeys && !dirtyKeys_.empty(); ++n) {
    Dict::iterator it = dirtyKeys_.back();
    Posting& p = it->second;
    std::string_view key(it->first);
    if (p.rewrite) {
      delPost_.BindBlob(1, key).Run();
      p.rows = 0;
      p.flushed = 0;
    }
    if (p.flushed < p.items.size()) {
      std::string data = EncodePostings(p.items.data() + p.flushed, p.items.data() + p.items.size());
      insPost_.BindBlob(1, key).Bind(2, static_cast<int64_t>(++flushSeq_)).BindBlob(3, data).Run();
      ++p.rows;
    }
    p.flushed = static_cast<uint32_t>(p.items.size());
    p.rewrite = false;
    p.dirty = false;
    dirtyKeys_.pop_back();
  }
}

void Database::CommitNow() {
  if (!inTxn_) return;
  setMeta_.Bind(1, std::string_view("next")).Bind(2, static_cast<int64_t>(next_)).Run();
  setMeta_.Bind(1, std::string_view("seq")).Bind(2, static_cast<int64_t>(flushSeq_)).Run();
  setMeta_.Bind(1, std::string_view("segs")).Bind(2, static_cast<int64_t>(segsSinceMerge_)).Run();
  conn_.Exec("COMMIT");
  inTxn_ = false;
  dirty_ = false;
}

void Database::ReserveNumbers(uint32_t upTo) {
  if (upTo < reserved_) return;
  uint32_t r = upTo + kReserveAhead;
  WriteSmallFile(FilePath(".next"), Decimal(r) + "\n");
  reserved_ = r;
}

void Database::MaybeUnloadUnused() {
  uint64_t now = plat::TickMillis(), last = lastUse_.load();
  if (now < last || now - last < kNonUseMillis) return;
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 0);
    if (!hold.Held()) return;
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || state_ != lsLoaded || tokenOut_ || building_ || merging_ || flushing_) return;
    CloseStore(true);
    ResetMemory();
    state_ = lsNotLoaded;
    modifyVersion_++;
    shared_->Log("Index of database " + Decimal(id_) + " unloaded after non-use");
    Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnUnload(id, urNonUse); });
  }
  RunCallbacks(cbs);
}

void Database::Shutdown() {
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 2000);
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    closed_ = true;
    if (conn_.IsOpen()) CloseStore(true);
    state_ = lsNotLoaded;
    Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnUnload(id, urDestroy); });
    events_ = nullptr;
  }
  RunCallbacks(cbs);
}

// ---- reads ----

HRESULT Database::ModifyVersion(uint32_t* version) {
  if (!version) return E_POINTER;
  *version = modifyVersion_.load();
  return S_OK;
}

HRESULT Database::LastItemNum(int32_t* itemNum) {
  if (!itemNum) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *itemNum = static_cast<int32_t>(next_) - 1;
  return S_OK;
}

HRESULT Database::IsValid(int32_t itemNum, bool* valid) {
  if (!valid) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *valid = itemNum >= 0 && static_cast<uint32_t>(itemNum) < next_;
  return S_OK;
}

HRESULT Database::IsRemovedOrInvalid(int32_t itemNum, bool* removed) {
  if (!removed) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *removed = itemNum < 0 || static_cast<uint32_t>(itemNum) >= itemState_.size() ||
             itemState_[static_cast<uint32_t>(itemNum)] != kStateLive;
  return S_OK;
}

HRESULT Database::IsEmpty(bool* empty) {
  if (!empty) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *empty = liveCount_ == 0;
  return S_OK;
}

std::string Database::BigText(uint32_t item, int32_t field, int kind) {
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

std::string Database::StoredText(uint32_t item, int32_t field) {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  if (!f.components.empty()) {
    std::string s;
    for (int32_t c : f.components) s += StoredText(item, c);
    return s;
  }
  if (f.fieldType == ftCols) return {};
  if (f.big) return BigText(item, field, 0);
  return std::string(text_[static_cast<size_t>(field)].Get(item));
}

std::string Database::IndexedText(uint32_t item, int32_t field) {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  if (f.big) {
    std::string s = BigText(item, field, 1);
    return s.empty() ? BigText(item, field, 0) : s;
  }
  std::string_view it = itext_[static_cast<size_t>(field)].Get(item);
  return it.empty() ? StoredText(item, field) : std::string(it);
}

HRESULT Database::GetFieldString(int32_t field, int32_t itemNum, std::u16string* text) {
  if (!text) return E_POINTER;
  text->clear();
  Touch();
  if (field == -1 && itemNum == -1) return S_OK;
  std::lock_guard<std::mutex> g(mu_);
  if (field < 0 || static_cast<size_t>(field) >= fields_.size() || itemNum < 0 ||
      static_cast<uint32_t>(itemNum) >= itemState_.size() || itemState_[static_cast<uint32_t>(itemNum)] == 0)
    return E_INVALIDARG;
  try {
    *text = plat::Utf8ToWide(StoredText(static_cast<uint32_t>(itemNum), field));
  } catch (const std::exception& e) {
    shared_->Log(std::string("Field read failed: ") + e.what());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Database::IsContentField(int32_t field, bool* content) {
  if (!content) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *content = field >= 0 && static_cast<size_t>(field) < fields_.size() && fields_[static_cast<size_t>(field)].content;
  return S_OK;
}

Bits Database::Live() {
  std::lock_guard<std::mutex> g(mu_);
  return live_;
}

uint32_t Database::LiveSize() {
  std::lock_guard<std::mutex> g(mu_);
  return live_.Size();
}

// ---- searching ----

bool Database::IsTokenized(int32_t field) const {
  if (field < 0 || static_cast<size_t>(field) >= fields_.size()) return false;
  return fields_[static_cast<size_t>(field)].fieldType == ftIndexed;
}

int32_t Database::SortFieldOf(int32_t field) const {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  return f.components.empty() ? field : f.sortField;
}

void Database::AddWord(uint32_t item, const std::string& word, int32_t field) {
  auto it = dict_.try_emplace(Key(word, field)).first;
  Posting& p = it->second;
  if (p.items.empty() || p.items.back() < item) {
    p.items.push_back(item);
  } else {
    auto pos = std::lower_bound(p.items.begin(), p.items.end(), item);
    if (*pos == item) return;
    if (static_cast<uint32_t>(pos - p.items.begin()) < p.flushed) p.rewrite = true;
    p.items.insert(pos, item);
  }
  if (!p.dirty) {
    p.dirty = true;
    dirtyKeys_.push_back(it);
  }
  if (!prefixCache_.empty()) {
    for (size_t len = 1; len <= kCachePrefixMax && len <= word.size(); ++len) {
      auto c = prefixCache_.find(word.substr(0, len));
      if (c != prefixCache_.end()) c->second.Set(item);
    }
  }
}

HitSet Database::WordSet(const std::string& word, bool prefix, int32_t field) {
  const bool cacheable = prefix && field < 0 && word.size() <= kCachePrefixMax;
  if (cacheable) {
    auto c = prefixCache_.find(word);
    if (c != prefixCache_.end()) return HitSet(c->second);
  }
  // A list while the postings are few, a bit set beyond (sorting a long list
  // gathered from many words costs more than a pass over the set's words).
  const size_t listLimit = std::max<size_t>(256, std::min<size_t>(next_ / 32, 4096));
  std::vector<uint32_t> list;
  Bits b;
  bool dense = false, sorted = true;
  size_t visited = 0;
  std::string start = prefix ? word : word + '\0';
  for (auto it = dict_.lower_bound(start); it != dict_.end(); ++it) {
    const std::string& k = it->first;
    if (k.compare(0, start.size(), start) != 0) break;
    if (field >= 0 && KeyField(k) != field) continue;
    const std::vector<uint32_t>& items = it->second.items;
    visited += items.size();
    if (!dense && list.size() + items.size() > listLimit) {
      dense = true;
      b.Resize(next_);
      for (uint32_t i : list) b.Set(i);
    }
    if (dense) {
      for (uint32_t item : items) b.Set(item);
    } else {
      if (!list.empty() && !items.empty() && items.front() <= list.back()) sorted = false;
      list.insert(list.end(), items.begin(), items.end());
    }
  }
  if (!dense) {
    if (!sorted) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return HitSet(std::move(list));
  }
  if (cacheable && visited >= kCacheMinPostings && prefixCache_.size() < kCacheEntries) prefixCache_[word] = b;
  return HitSet(std::move(b));
}

void Database::KeepLive(HitSet& set) {
  if (set.IsDense()) {
    set.And(HitSet(live_));
  } else {
    std::vector<uint32_t> kept;
    set.ForEach([&](uint32_t i) {
      if (i < itemState_.size() && itemState_[i] == kStateLive) kept.push_back(i);
    });
    set = HitSet(std::move(kept));
  }
}

bool Database::PhraseIn(uint32_t item, const std::vector<std::string>& words, int32_t field) {
  for (size_t f = 0; f < fields_.size(); ++f) {
    if (field >= 0 ? static_cast<int32_t>(f) != field : !IsTokenized(static_cast<int32_t>(f))) continue;
    std::vector<std::string> toks = FoldedWords(std::string_view(IndexedText(item, static_cast<int32_t>(f))));
    if (toks.size() < words.size()) continue;
    for (size_t i = 0; i + words.size() <= toks.size(); ++i)
      if (std::equal(words.begin(), words.end(), toks.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  return false;
}

HitSet Database::TermSet(const QueryTerm& term) {
  if (term.field >= 0 && !IsTokenized(term.field)) {
    // Fields outside the word index: read their texts.
    std::vector<uint32_t> hits;
    if (static_cast<size_t>(term.field) >= fields_.size()) return HitSet(std::move(hits));
    live_.ForEach([&](uint32_t item) {
      std::vector<std::string> toks = FoldedWords(std::string_view(IndexedText(item, term.field)));
      bool all = true;
      for (const std::string& w : term.words) {
        bool found = false;
        for (const std::string& t : toks)
          if (term.phrase ? t == w : t.compare(0, w.size(), w) == 0) found = true;
        all = all && found;
      }
      if (all && (!term.phrase || term.words.size() < 2 || PhraseIn(item, term.words, term.field)))
        hits.push_back(item);
    });
    return HitSet(std::move(hits));
  }
  HitSet b;
  bool first = true;
  for (const std::string& w : term.words) {
    HitSet s = WordSet(w, !term.phrase, term.field);
    if (first) {
      b = std::move(s);
      first = false;
    } else {
      b.And(s);
    }
  }
  KeepLive(b);
  if (term.phrase && term.words.size() > 1) {
    std::vector<uint32_t> checked;
    b.ForEach([&](uint32_t item) {
      if (PhraseIn(item, term.words, term.field)) checked.push_back(item);
    });
    return HitSet(std::move(checked));
  }
  return b;
}

bool Database::IsSimpleWord(const QueryTerm& t) const {
  return !t.negate && !t.phrase && !t.orWithPrev && t.words.size() == 1 && (t.field < 0 || IsTokenized(t.field));
}

void Database::RangeStats(const std::string& word, int32_t field, size_t* keys, size_t* postings) const {
  *keys = *postings = 0;
  for (auto it = dict_.lower_bound(word); it != dict_.end() && it->first.compare(0, word.size(), word) == 0; ++it) {
    if (field >= 0 && KeyField(it->first) != field) continue;
    ++*keys;
    *postings += it->second.items.size();
  }
}

bool Database::HasWordPrefix(uint32_t item, const std::string& word, int32_t field) const {
  for (auto it = dict_.lower_bound(word); it != dict_.end() && it->first.compare(0, word.size(), word) == 0; ++it) {
    if (field >= 0 && KeyField(it->first) != field) continue;
    const std::vector<uint32_t>& items = it->second.items;
    if (std::binary_search(items.begin(), items.end(), item)) return true;
  }
  return false;
}

HitSet Database::Search(const std::vector<QueryTerm>& terms) {
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  // Groups of alternatives ("a OR b"); the result is the AND of the groups.
  struct Group {
    size_t begin, end;
    bool simple;
    size_t keys = 0, postings = 0;
    const Bits* cached = nullptr;
  };
  std::vector<Group> groups;
  for (size_t i = 0; i < terms.size();) {
    size_t j = i + 1;
    while (j < terms.size() && terms[j].orWithPrev) ++j;
    Group grp{i, j, j == i + 1 && IsSimpleWord(terms[i])};
    if (grp.simple) {
      const QueryTerm& t = terms[i];
      auto c = t.field < 0 && t.words[0].size() <= kCachePrefixMax ? prefixCache_.find(t.words[0]) : prefixCache_.end();
      if (c != prefixCache_.end()) {
        grp.cached = &c->second;
        grp.postings = SIZE_MAX;
      } else {
        RangeStats(t.words[0], t.field, &grp.keys, &grp.postings);
      }
    }
    groups.push_back(grp);
    i = j;
  }
  if (groups.empty()) return HitSet(live_);
  // The other groups first, then simple words from the rarest, so that the
  // candidates are few when the common words come; those are then checked
  // item by item instead of being collected whole.
  auto rank = [&](const Group& x) {
    for (size_t k = x.begin; k < x.end; ++k)
      if (terms[k].negate) return 2;
    return x.simple ? 1 : 0;
  };
  std::stable_sort(groups.begin(), groups.end(), [&](const Group& x, const Group& y) {
    if (rank(x) != rank(y)) return rank(x) < rank(y);
    return x.postings < y.postings;
  });
  HitSet result;
  bool first = true;
  for (const Group& grp : groups) {
    if (!first && !result.IsDense() && grp.simple) {
      const QueryTerm& t = terms[grp.begin];
      const uint32_t k = result.Count();
      if (grp.cached || static_cast<size_t>(k) * (grp.keys + 1) * 4 < grp.postings) {
        std::vector<uint32_t> kept;
        result.ForEach([&](uint32_t item) {
          if (grp.cached ? grp.cached->Get(item) : HasWordPrefix(item, t.words[0], t.field)) kept.push_back(item);
        });
        result = HitSet(std::move(kept));
        continue;
      }
    }
    HitSet set;
    for (size_t k = grp.begin; k < grp.end; ++k) {
      HitSet s = TermSet(terms[k]);
      if (terms[k].negate) {
        HitSet rest{Bits(live_)};
        rest.AndNot(s);
        s = std::move(rest);
      }
      set.Or(s, next_);
    }
    if (first) {
      result = std::move(set);
      first = false;
    } else {
      result.And(set);
    }
  }
  KeepLive(result);
  return result;
}

void Database::KeyInto(FieldOrder& o, int32_t field, uint32_t item) {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  std::string text = f.big ? std::string() : StoredText(item, field);
  if (o.kind == FieldOrder::kNumber) {
    if (item >= o.num.size()) o.num.resize(std::max<size_t>(item + 1, o.num.size() * 2), -INFINITY);
    o.num[item] = ParseNumber(text);
  } else if (o.kind == FieldOrder::kVersion) {
    o.text.Set(item, VersionKey(text));
  } else {
    o.text.Set(item, FoldWhole(std::string_view(text)));
  }
}

int Database::SortKindOf(int32_t field) const {
  J8FieldDataType t = fields_[static_cast<size_t>(field)].dataType;
  return NumericType(t) ? FieldOrder::kNumber : t == fdtVernum ? FieldOrder::kVersion : FieldOrder::kText;
}

FieldOrder& Database::OrderFor(int32_t field, int kind, bool mergeAll) {
  int32_t key = field * 4 + kind;
  auto [it, inserted] = orders_.try_emplace(key);
  FieldOrder& o = it->second;
  auto cmp = [&o](uint32_t a, uint32_t b) {
    int c = o.Compare(a, b);
    return c < 0 || (c == 0 && a < b);
  };
  if (inserted) {
    o.kind = kind;
    for (uint32_t item = 0; item < itemState_.size(); ++item) {
      if (itemState_[item] != kStateLive) continue;
      KeyInto(o, field, item);
      o.order.push_back(item);
    }
    std::sort(o.order.begin(), o.order.end(), cmp);
    o.ranksValid = false;
    return o;
  }
  if (o.pending.empty()) return o;
  if (!mergeAll && o.pending.size() < 1024 + o.order.size() / 32) return o;
  MergePending(o);
  return o;
}

void Database::MergePending(FieldOrder& o) {
  auto cmp = [&o](uint32_t a, uint32_t b) {
    int c = o.Compare(a, b);
    return c < 0 || (c == 0 && a < b);
  };
  std::sort(o.pending.begin(), o.pending.end(), cmp);
  std::vector<uint32_t> merged;
  merged.reserve(o.order.size() + o.pending.size());
  size_t i = 0, j = 0;
  auto live = [&](uint32_t item) { return item < itemState_.size() && itemState_[item] == kStateLive; };
  while (i < o.order.size() || j < o.pending.size()) {
    uint32_t x;
    if (j >= o.pending.size() || (i < o.order.size() && cmp(o.order[i], o.pending[j])))
      x = o.order[i++];
    else
      x = o.pending[j++];
    if (live(x)) merged.push_back(x);
  }
  o.order.swap(merged);
  o.pending.clear();
  o.ranksValid = false;
}

Bits Database::EntireSet(J8FindType type, const std::string& folded, int32_t field) {
  Bits b(next_);
  if (field < 0 || static_cast<size_t>(field) >= fields_.size()) return b;
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  if (type == ftUpperRange && NumericType(fields_[static_cast<size_t>(SortFieldOf(field))].dataType)) {
    FieldOrder& o = OrderFor(SortFieldOf(field), FieldOrder::kNumber, false);
    double v = ParseNumber(folded);
    live_.ForEach([&](uint32_t item) {
      if (item < o.num.size() && o.num[item] >= v) b.Set(item);
    });
    return b;
  }
  if (f.big) {
    live_.ForEach([&](uint32_t item) {
      std::string t = FoldWhole(std::string_view(StoredText(item, field)));
      if (type == ftEntireExact ? t == folded : type == ftEntirePrefix ? t.compare(0, folded.size(), folded) == 0
                                                                       : t >= folded)
        b.Set(item);
    });
    return b;
  }
  FieldOrder& o = OrderFor(field, FieldOrder::kText, false);
  auto match = [&](std::string_view k) {
    if (type == ftEntireExact) return k == folded;
    if (type == ftEntirePrefix) return k.substr(0, folded.size()) == folded;
    return k >= std::string_view(folded);
  };
  auto lo = std::lower_bound(o.order.begin(), o.order.end(), folded,
                             [&o](uint32_t item, const std::string& t) { return o.text.Get(item) < t; });
  for (auto it = lo; it != o.order.end(); ++it) {
    std::string_view k = o.text.Get(*it);
    if (!match(k)) break;
    b.Set(*it);
  }
  for (uint32_t item : o.pending)
    if (match(o.text.Get(item))) b.Set(item);
  b.And(live_);
  return b;
}

HRESULT Database::FindItems(J8FindType findType, const std::u16string& term, int32_t field, IJ8ItemResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Touch();
  HitSet result;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (state_ != lsLoaded) return E_FAIL;
    if (field < -1 || (field >= 0 && static_cast<size_t>(field) >= fields_.size())) return E_INVALIDARG;
    try {
      switch (findType) {
        case ftContainsPrefix:
        case ftContainsExact: {
          QueryTerm q;
          q.words = FoldedWords(term);
          q.phrase = findType == ftContainsExact;
          q.field = field;
          result = q.words.empty() ? HitSet(live_) : TermSet(q);
          break;
        }
        case ftEntireExact:
        case ftEntirePrefix:
        case ftUpperRange:
          result = HitSet(EntireSet(findType, FoldWhole(std::u16string_view(term)), field));
          break;
        default:
          return E_INVALIDARG;
      }
    } catch (const std::exception& e) {
      shared_->Log(std::string("Find failed: ") + e.what());
      return E_FAIL;
    }
    KeepLive(result);
  }
  plat::ComPtr<ItemResultImpl> r = plat::MakeCom<ItemResultImpl>(this, std::move(result));
  *out = r.Detach();
  return S_OK;
}

SortPath ChooseSortPath(size_t hits, size_t orderSize) {
  // Costs in rough memory touches: a scan tests one bit per position of the
  // order; sorting positions reads each hit's rank at random, then moves it
  // once per radix pass (or log2(hits) times when comparing).
  if (hits <= 256) return hits * 16 < orderSize ? SortPath::kCompare : SortPath::kScan;
  return hits * kRadixTouchesPerHit < orderSize ? SortPath::kRadix : SortPath::kScan;
}

void RadixSort(std::vector<uint32_t>& v, uint32_t limit) {
  constexpr int kBits = 11;
  constexpr uint32_t kBuckets = 1u << kBits;
  std::vector<uint32_t> tmp(v.size());
  for (int shift = 0; shift < 32 && (limit - 1) >> shift; shift += kBits) {
    uint32_t count[kBuckets + 1] = {};
    for (uint32_t x : v) ++count[((x >> shift) & (kBuckets - 1)) + 1];
    for (uint32_t b = 1; b <= kBuckets; ++b) count[b] += count[b - 1];
    for (uint32_t x : v) tmp[count[(x >> shift) & (kBuckets - 1)]++] = x;
    v.swap(tmp);
  }
}

void FieldOrder::EnsureRanks(uint32_t itemLimit) {
  if (ranksValid) return;
  rank.assign(itemLimit, UINT32_MAX);
  group.assign(order.size(), 0);
  for (uint32_t p = 0; p < order.size(); ++p) {
    rank[order[p]] = p;
    group[p] = (p > 0 && Compare(order[p - 1], order[p]) == 0) ? group[p - 1] : p;
  }
  ranksValid = true;
}

std::vector<int32_t> Database::SortedList(const HitSet& hits, const std::vector<int32_t>& fields,
                                          const std::vector<int32_t>& backward) {
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  HitSet h = hits;
  KeepLive(h);
  struct SortKey {
    FieldOrder* order;
    bool back;
  };
  std::vector<SortKey> keys;
  bool itemBack = false;
  for (size_t i = 0; i < fields.size() && i < 3; ++i) {
    bool back = i < backward.size() && backward[i] != 0;
    int32_t f = fields[i];
    if (f < 0 || static_cast<size_t>(f) >= fields_.size()) {
      if (keys.empty()) itemBack = back;
      break;
    }
    int32_t s = SortFieldOf(f);
    keys.push_back({&OrderFor(s, SortKindOf(s), true), back});
  }
  std::vector<int32_t> out;
  out.reserve(h.Count());
  if (keys.empty()) {
    h.ForEach([&](uint32_t item) { out.push_back(static_cast<int32_t>(item)); });
    if (itemBack) std::reverse(out.begin(), out.end());
    return out;
  }
  // Every order is merged now: an item's rank is its position, and equal keys
  // share a group (the position of the first of them).
  for (SortKey& k : keys) k.order->EnsureRanks(next_);
  const bool primaryBack = keys[0].back;
  const FieldOrder& primary = *keys[0].order;
  auto groupOf = [](const FieldOrder& o, int32_t item) { return o.group[o.rank[static_cast<uint32_t>(item)]]; };
  // Order within a run of equal primary keys: the other keys, then the
  // position in the primary order (item number in the primary direction).
  auto lessInRun = [&](int32_t a, int32_t b) {
    for (size_t k = 1; k < keys.size(); ++k) {
      uint32_t ga = groupOf(*keys[k].order, a), gb = groupOf(*keys[k].order, b);
      if (ga != gb) return keys[k].back ? ga > gb : ga < gb;
    }
    uint32_t ra = primary.rank[static_cast<uint32_t>(a)], rb = primary.rank[static_cast<uint32_t>(b)];
    return primaryBack ? ra > rb : ra < rb;
  };
  const size_t k = h.Count();
  // The group (run of equal primary keys) of each listed item.
  std::vector<uint32_t> groups;
  groups.reserve(k);
  const SortPath path = ChooseSortPath(k, primary.order.size());
  if (path != SortPath::kScan) {
    // Fewer hits than the order is long: sort the hits' positions in the
    // primary order (distinct, so ties need no care) and read them back.
    std::vector<uint32_t> ranks;
    ranks.reserve(k);
    const uint32_t size = static_cast<uint32_t>(primary.order.size());
    h.ForEach([&](uint32_t item) {
      // Only items in the order are listed, as by the scan.
      if (item < primary.rank.size() && primary.rank[item] < size) ranks.push_back(primary.rank[item]);
    });
    if (path == SortPath::kCompare)
      std::sort(ranks.begin(), ranks.end());
    else
      RadixSort(ranks, size);
    if (primaryBack) std::reverse(ranks.begin(), ranks.end());
    for (uint32_t r : ranks) {
      out.push_back(static_cast<int32_t>(primary.order[r]));
      groups.push_back(primary.group[r]);
    }
  } else {
    // Many hits: one pass over the primary order.
    h.MakeDense(next_);
    const Bits& bits = h.DenseBits();
    const uint32_t size = static_cast<uint32_t>(primary.order.size());
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t p = primaryBack ? size - 1 - i : i;
      uint32_t item = primary.order[p];
      if (bits.Get(item)) {
        out.push_back(static_cast<int32_t>(item));
        groups.push_back(primary.group[p]);
      }
    }
  }
  if (keys.size() > 1) {
    size_t runStart = 0;
    for (size_t i = 1; i <= out.size(); ++i) {
      if (i < out.size() && groups[i - 1] == groups[i]) continue;
      if (i - runStart > 1)
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(runStart), out.begin() + static_cast<std::ptrdiff_t>(i),
                  lessInRun);
      runStart = i;
    }
  }
  return out;
}

HRESULT Database::Presort(const std::vector<int32_t>& fields, const std::vector<int32_t>&) {
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (state_ != lsLoaded) return E_FAIL;
  for (int32_t f : fields) {
    if (f < 0 || static_cast<size_t>(f) >= fields_.size()) return E_INVALIDARG;
    int32_t s = SortFieldOf(f);
    OrderFor(s, SortKindOf(s), true);
    if (!fields_[static_cast<size_t>(f)].big) OrderFor(f, FieldOrder::kText, true);
  }
  return S_OK;
}

HRESULT Database::FindPositions(J8FindType findType, const std::u16string& term, int32_t,
                                const std::u16string& text, IJ8PositionResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<J8PositionInfo> pos;
  if (findType == ftEntireExact || findType == ftEntirePrefix) {
    std::string t = FoldWhole(std::u16string_view(term)), whole = FoldWhole(std::u16string_view(text));
    if (!t.empty() && (findType == ftEntireExact ? whole == t : whole.compare(0, t.size(), t) == 0)) {
      const int32_t len =
          findType == ftEntirePrefix ? OriginalPrefixLength(text, t.size()) : static_cast<int32_t>(text.size());
      pos.push_back({1, len, pifFirstSubTerm | pifLastSubTerm});
    }
  } else if (findType == ftContainsPrefix || findType == ftContainsExact) {
    std::vector<QueryTerm> terms;
    ParseTerms(term, -1, nullptr, &terms);
    std::vector<Token> toks = Tokenize(text);
    for (const QueryTerm& q : terms) {
      if (q.negate) continue;
      if (q.phrase) {
        const size_t m = q.words.size();
        for (size_t i = 0; i + m <= toks.size(); ++i) {
          bool ok = true;
          for (size_t w = 0; w < m && ok; ++w) ok = toks[i + w].folded == q.words[w];
          if (!ok) continue;
          for (size_t w = 0; w < m; ++w) {
            int32_t flags = (w == 0 ? pifFirstSubTerm : 0) | (w + 1 == m ? pifLastSubTerm : 0);
            pos.push_back({toks[i + w].start + 1, toks[i + w].length, flags});
          }
        }
        continue;
      }
      for (const std::string& w : q.words) {
        for (const Token& t : toks) {
          bool hit = findType == ftContainsPrefix ? t.folded.compare(0, w.size(), w) == 0 : t.folded == w;
          if (hit) pos.push_back({t.start + 1, t.length, pifFirstSubTerm | pifLastSubTerm});
        }
      }
    }
    std::stable_sort(pos.begin(), pos.end(), [](const J8PositionInfo& a, const J8PositionInfo& b) {
      return a.start < b.start || (a.start == b.start && a.length > b.length);
    });
  } else if (findType != ftUpperRange) {
    return E_INVALIDARG;
  }
  *out = plat::MakeCom<PositionResultImpl>(std::move(pos)).Detach();
  return S_OK;
}

// ---- writes ----

bool Database::TokenOk(IJ8OneUse* token) const {
  auto* t = dynamic_cast<OneUseImpl*>(token);
  return t != nullptr && t->Db() == this && tokenOut_.load();
}

bool Database::TokenBlocksCommit() const {
  return tokenOut_.load() && tokenThread_.load() != std::this_thread::get_id();
}

void Database::ReleaseToken() { tokenOut_.store(false); }

HRESULT Database::CanModifyIndex(IJ8OneUse** token) {
  if (!token) return E_POINTER;
  *token = nullptr;
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded) return S_FALSE;
  bool expected = false;
  if (!tokenOut_.compare_exchange_strong(expected, true)) return S_FALSE;
  tokenThread_.store(std::this_thread::get_id());
  *token = plat::MakeCom<OneUseImpl>(this).Detach();
  return S_OK;
}

struct Database::Pulled {
  std::string stored;
  std::string indexed;  // set when different
  bool different = false;
  std::vector<std::string> words;
};

HRESULT Database::AddToIndex(IJ8OneUse* token, IJ8IndexItem* item, bool willAddMore, J8IndexAddResult* result) {
  if (!result) return E_POINTER;
  *result = iarKeptNone;
  if (!item) return E_POINTER;
  if (!TokenOk(token)) return E_FAIL;
  Touch();
  std::vector<FieldDef> schema;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || state_ != lsLoaded) return E_FAIL;
    schema = fields_;
  }
  // Pull every text before taking the lock: the item's callbacks may call us.
  std::vector<Pulled> pulled(schema.size());
  std::u16string buf;
  for (size_t f = 0; f < schema.size(); ++f) {
    if (schema[f].fieldType == ftCols) continue;
    Pulled& p = pulled[f];
    buf.clear();
    if (plat::Failed(item->GetFieldTextForStorage(static_cast<int32_t>(f), &buf))) buf.clear();
    std::u16string stored = buf;
    int32_t diff = 0;
    if (plat::Failed(item->IsDifferentFieldTextForIndexing(static_cast<int32_t>(f), &diff))) diff = 0;
    p.different = diff != 0;
    std::u16string indexed;
    if (p.different) {
      if (plat::Failed(item->GetFieldTextForIndexing(static_cast<int32_t>(f), &indexed))) indexed.clear();
      p.indexed = plat::WideToUtf8(indexed);
    }
    if (schema[f].components.empty()) p.stored = plat::WideToUtf8(stored);
    if (schema[f].fieldType == ftIndexed && schema[f].components.empty())
      p.words = FoldedWords(p.different ? std::u16string_view(indexed) : std::u16string_view(stored));
  }
  for (size_t f = 0; f < schema.size(); ++f) {
    if (schema[f].components.empty() || schema[f].fieldType != ftIndexed) continue;
    std::string joined;
    for (int32_t c : schema[f].components) joined += pulled[static_cast<size_t>(c)].stored;
    pulled[f].words = FoldedWords(std::string_view(pulled[f].different ? pulled[f].indexed : joined));
  }
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded || fields_.size() != schema.size()) return E_FAIL;
  const uint32_t n = next_;
  try {
    ReserveNumbers(n);
    next_ = n + 1;
    itemState_.resize(next_, 0);
    live_.Resize(next_);
    std::string cols;
    for (size_t f = 0; f < schema.size(); ++f) {
      const Pulled& p = pulled[f];
      if (schema[f].big) continue;
      if (!p.stored.empty()) PutText(cols, f * 2, p.stored);
      if (p.different && !p.indexed.empty()) PutText(cols, f * 2 + 1, p.indexed);
    }
    EnsureTxn();
    insItem_.Bind(1, n).Bind(2, willAddMore ? kStateOpen : kStateLive).BindBlob(3, cols).Run();
    for (size_t f = 0; f < schema.size(); ++f) {
      const Pulled& p = pulled[f];
      if (!schema[f].big) continue;
      if (!p.stored.empty()) insBig_.Bind(1, n).Bind(2, static_cast<int64_t>(f)).Bind(3, 0).Bind(4, 0).BindBlob(5, p.stored).Run();
      if (p.different && !p.indexed.empty())
        insBig_.Bind(1, n).Bind(2, static_cast<int64_t>(f)).Bind(3, 1).Bind(4, 0).BindBlob(5, p.indexed).Run();
    }
  } catch (const std::exception& e) {
    if (next_ > n) {
      itemState_[n] = kStateRemoved;
      // The item's row may already be in the open transaction: mark it
      // removed there too, so the next load does not bring it back.
      try {
        if (inTxn_) setState_.Bind(1, n).Bind(2, kStateRemoved).Run();
      } catch (const std::exception&) {
      }
    }
    shared_->Log("Index of database " + Decimal(id_) + " refused an item: " + e.what());
    return S_OK;
  }
  itemState_[n] = kStateLive;
  live_.Set(n);
  ++liveCount_;
  for (size_t f = 0; f < schema.size(); ++f) {
    Pulled& p = pulled[f];
    if (!schema[f].big) {
      if (!p.stored.empty()) text_[f].Set(n, p.stored);
      if (p.different && !p.indexed.empty()) itext_[f].Set(n, p.indexed);
    }
    for (const std::string& w : p.words) AddWord(n, w, static_cast<int32_t>(f));
  }
  for (auto& [key, o] : orders_) {
    KeyInto(o, key / 4, n);
    o.pending.push_back(n);
  }
  if (willAddMore) open_[n] = 1;
  modifyVersion_++;
  dirty_ = true;
  *result = iarKeptAll;
  return S_OK;
}

HRESULT Database::AddMoreToIndexByRef(IJ8OneUse* token, int32_t itemNum, const char16_t* text, int32_t field,
                                      bool finalAdd, J8IndexAddResult* result) {
  if (!result) return E_POINTER;
  *result = iarKeptNone;
  if (!TokenOk(token)) return E_FAIL;
  Touch();
  std::u16string_view piece = text ? std::u16string_view(text) : std::u16string_view();
  std::vector<std::string> words = FoldedWords(piece);
  std::string utf8 = plat::WideToUtf8(piece);
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded || itemNum < 0) return E_FAIL;
  auto open = open_.find(static_cast<uint32_t>(itemNum));
  if (open == open_.end()) return S_OK;
  const uint32_t n = static_cast<uint32_t>(itemNum);
  bool hasField = field >= 0 && static_cast<size_t>(field) < fields_.size() && !piece.empty();
  try {
    EnsureTxn();
    if (hasField) {
      const FieldDef& f = fields_[static_cast<size_t>(field)];
      if (f.big) {
        insBig_.Bind(1, n).Bind(2, field).Bind(3, 0).Bind(4, open->second++).BindBlob(5, utf8).Run();
      } else {
        text_[static_cast<size_t>(field)].Set(n, std::string(text_[static_cast<size_t>(field)].Get(n)) + utf8);
        std::string cols;
        for (size_t k = 0; k < fields_.size(); ++k) {
          for (int kind = 0; kind < 2; ++kind) {
            std::string_view t = (kind ? itext_ : text_)[k].Get(n);
            if (!t.empty() && !fields_[k].big) PutText(cols, k * 2 + static_cast<size_t>(kind), t);
          }
        }
        setCols_.Bind(1, n).BindBlob(2, cols).Run();
      }
    }
    if (finalAdd) setState_.Bind(1, n).Bind(2, itemState_[n] == kStateLive ? kStateLive : kStateRemoved).Run();
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " refused more text: " + e.what());
    return S_OK;
  }
  if (hasField && fields_[static_cast<size_t>(field)].fieldType == ftIndexed)
    for (const std::string& w : words) AddWord(n, w, field);
  if (finalAdd) open_.erase(open);
  modifyVersion_++;
  dirty_ = true;
  *result = iarKeptAll;
  return S_OK;
}

HRESULT Database::RemoveFromIndex(IJ8OneUse* token, int32_t itemNum) {
  if (!TokenOk(token)) return E_FAIL;
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded) return E_FAIL;
  if (itemNum < 0 || static_cast<uint32_t>(itemNum) >= itemState_.size()) return E_INVALIDARG;
  const uint32_t n = static_cast<uint32_t>(itemNum);
  open_.erase(n);
  if (itemState_[n] != kStateLive) return S_OK;
  try {
    EnsureTxn();
    setState_.Bind(1, n).Bind(2, kStateRemoved).Run();
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " could not remove an item: " + e.what());
    return E_FAIL;
  }
  itemState_[n] = kStateRemoved;
  live_.Clear(n);
  --liveCount_;
  modifyVersion_++;
  dirty_ = true;
  return S_OK;
}

HRESULT Database::Discard(J8UnloadReason reason, bool removeFiles, const std::string& logLine) {
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 60000);
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return E_FAIL;
    shared_->Log(logLine);
    CloseStore(false);
    if (removeFiles) {
      RemoveStoreFiles();
      flushSeq_ = segsSinceMerge_ = 0;
    }
    ResetMemory();
    loadRequested_ = loadRequested_ || state_ != lsNotLoaded;
    state_ = lsNotLoaded;
    modifyVersion_++;
    Fire(cbs, [id = id_, reason](IJ8LoadEvents* e) { e->OnUnload(id, reason); });
  }
  RunCallbacks(cbs);
  return S_OK;
}

HRESULT Database::Erase() { return Discard(urErase, true, "Index of database " + Decimal(id_) + " erased"); }

HRESULT Database::HandleScanError(bool outOfDiskSpace) {
  return Discard(urScanError, false,
                 "Index of database " + Decimal(id_) + " drops its uncommitted work after a scan error" +
                     (outOfDiskSpace ? " (disk full)" : ""));
}

// ---- maintenance ----

HRESULT Database::MaybeStartBuild(bool* started) {
  if (!started) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *started = false;
  if (closed_ || state_ != lsLoaded || building_ || merging_ || flushing_ || !dirty_) return S_OK;
  building_ = *started = true;
  return S_OK;
}

HRESULT Database::IsBuilding(bool* building) {
  if (!building) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *building = building_;
  return S_OK;
}

bool Database::StepCommit(bool* done, Callbacks& cbs, J8UnloadReason reason, bool events) {
  // Callers hold the access lock and mu_.
  if (dirtyKeys_.size() > kKeysPerStep) {
    WriteDirtyKeys(kKeysPerStep);
    *done = false;
    return false;
  }
  try {
    WriteDirtyKeys(SIZE_MAX);
    ++segsSinceMerge_;
    CommitNow();
  } catch (const std::exception& e) {
    flags_[efCommitError] = true;
    shared_->Log("Index of database " + Decimal(id_) + " could not commit: " + e.what());
    try {
      conn_.Exec("ROLLBACK");
    } catch (const std::exception&) {
    }
    inTxn_ = false;
  }
  *done = false;
  if (events) {
    Fire(cbs, [id = id_, reason](IJ8LoadEvents* e) { e->OnUnload(id, reason); });
    if (reason == urBuildCommit) {
      Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnLoadStart(id, false); });
      Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnLoadComplete(id, false); });
    }
  }
  return true;
}

HRESULT Database::CommitIdle(bool& phase, J8UnloadReason reason, bool events, bool* done, bool* finished) {
  if (!done || !finished) return E_POINTER;
  *finished = true;
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 20);
    std::lock_guard<std::mutex> g(mu_);
    if (!phase) return S_OK;
    if (closed_ || state_ != lsLoaded) {
      phase = false;
      return S_OK;
    }
    if (!hold.Held() || TokenBlocksCommit()) {
      *done = false;
      *finished = false;
      return S_OK;
    }
    *finished = StepCommit(done, cbs, reason, events);
    if (*finished) phase = false;
  }
  RunCallbacks(cbs);
  return S_OK;
}

HRESULT Database::BuildIdle(bool* done, bool* finished) {
  return CommitIdle(building_, urBuildCommit, true, done, finished);
}

HRESULT Database::MaybeStartMerge(bool* started) {
  if (!started) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *started = false;
  if (closed_ || state_ != lsLoaded || building_ || merging_ || flushing_ || segsSinceMerge_ < kMergeAfterCommits)
    return S_OK;
  merging_ = *started = true;
  mergeCursor_.clear();
  mergeDone_ = 0;
  mergeTotal_ = static_cast<int32_t>(std::min<size_t>(dict_.size(), INT32_MAX));
  return S_OK;
}

HRESULT Database::MergeIdle(bool* done, bool* finished) {
  if (!done || !finished) return E_POINTER;
  *finished = true;
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 20);
    std::lock_guard<std::mutex> g(mu_);
    if (!merging_) return S_OK;
    if (closed_ || state_ != lsLoaded) {
      merging_ = false;
      return S_OK;
    }
    try {
      auto it = dict_.lower_bound(mergeCursor_);
      for (size_t n = 0; it != dict_.end() && n < kKeysPerStep; ++it, ++n, ++mergeDone_) {
        Posting& p = it->second;
        if (p.rows <= 1 && !p.rewrite) continue;
        std::erase_if(p.items, [&](uint32_t item) { return itemState_[item] == kStateRemoved; });
        p.rewrite = true;
        p.flushed = 0;
        if (!p.dirty) {
          p.dirty = true;
          dirtyKeys_.push_back(it);
        }
      }
      mergeCursor_ = it == dict_.end() ? std::string() : it->first;
      WriteDirtyKeys(kKeysPerStep);
      if (it != dict_.end()) {
        *done = false;
        *finished = false;
        return S_OK;
      }
    } catch (const std::exception& e) {
      flags_[efCommitError] = true;
      shared_->Log("Index of database " + Decimal(id_) + " could not merge: " + e.what());
      merging_ = false;
      return S_OK;
    }
    if (!hold.Held() || TokenBlocksCommit()) {
      *done = false;
      *finished = false;
      mergeCursor_ = std::string(1, '\xff');
      return S_OK;
    }
    *finished = StepCommit(done, cbs, urMergeCommit, true);
    if (*finished) {
      merging_ = false;
      segsSinceMerge_ = 0;
      mergeDone_ = mergeTotal_;
    }
  }
  RunCallbacks(cbs);
  return S_OK;
}

HRESULT Database::GetMergeProgress(int32_t* current, int32_t* total) {
  if (!current || !total) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *total = std::max(mergeTotal_, 1);
  *current = merging_ ? std::min(mergeDone_, *total) : *total;
  return S_OK;
}

HRESULT Database::MaybeStartFlush(bool* started) {
  if (!started) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *started = false;
  if (closed_ || state_ != lsLoaded || building_ || merging_ || flushing_ || !dirty_) return S_OK;
  flushing_ = *started = true;
  return S_OK;
}

HRESULT Database::FlushIdle(bool* done, bool* finished) {
  return CommitIdle(flushing_, urNonUse, false, done, finished);
}

HRESULT Database::GetErrorFlag(J8ErrorFlag flag, bool* set) {
  if (!set) return E_POINTER;
  if (flag < efLoadError || flag > efNoIncDict) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  *set = flags_[flag];
  return S_OK;
}

HRESULT Database::SetErrorFlag(J8ErrorFlag flag, bool set) {
  if (flag < efLoadError || flag > efNoIncDict) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  flags_[flag] = set;
  return S_OK;
}

}  // namespace j8::engine
