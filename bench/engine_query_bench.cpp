// The index engine against SQLite FTS5 on the same synthetic corpus:
// keystroke queries (1 to 3 prefix terms of 1 to 3 letters, AND-ed) with the
// full list sorted by one key and by three keys, adds per second, load time,
// file size and resident memory per item.
//
// Sizes: 100,000 items, and 1,000,000 unless J8_BENCH_SMALL is set.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/gen_corpus.h"
#include "engine/engine.h"
#include "platform/com/class_object.h"
#include "platform/com/wide_string.h"

namespace {
namespace fs = std::filesystem;
using namespace j8;
using plat::ComPtr;
using plat::Utf8ToWide;
using Clock = std::chrono::steady_clock;

enum Field { kName, kPath, kSize, kDate, kContent, kFields };

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

long RssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

class Item : public plat::ComObject<IJ8IndexItem> {
 public:
  std::u16string f[kFields];
  HRESULT GetFieldTextForStorage(int32_t i, std::u16string* t) override {
    *t = i < kFields ? f[i] : u"";
    return plat::S_OK;
  }
  HRESULT IsDifferentFieldTextForIndexing(int32_t, int32_t* d) override {
    *d = 0;
    return plat::S_OK;
  }
  HRESULT GetFieldTextForIndexing(int32_t, std::u16string* t) override {
    t->clear();
    return plat::S_OK;
  }
};

// A new engine object of class `clsid` behind interface I.
template <class I>
ComPtr<I> NewObject(const Guid& clsid) {
  ComPtr<plat::IClassFactory> f;
  engine::GetClassObject(&clsid, &plat::IClassFactory::kIid, f.PutVoid());
  ComPtr<I> object;
  f->CreateInstance(nullptr, I::kIid, object.PutVoid());
  return object;
}

ComPtr<IJ8> NewEngine() { return NewObject<IJ8>(CLSID_J8); }
ComPtr<IJ8Search> NewSearch() { return NewObject<IJ8Search>(CLSID_J8Search); }

ComPtr<IJ8Database> OpenDb(IJ8* e, const std::string& folder) {
  ComPtr<IJ8Database> db;
  e->CreateDatabase(100, u"All", u"all", 1, Utf8ToWide(folder), u"lookwise", db.Put());
  db->SetupFieldCount(kFields);
  db->SetupField(kName, u"Name", fdtString, ftIndexed, false, true, false, -1, -1);
  db->SetupField(kPath, u"Path", fdtString, ftIndexed, false, true, false, -1, -1);
  db->SetupField(kSize, u"Size", fdtInt64, ftExtra, false, true, false, -1, -1);
  db->SetupField(kDate, u"Date", fdtDate, ftExtra, false, true, false, -1, -1);
  db->SetupField(kContent, u"Content", fdtString, ftIndexed, true, false, true, -1, -1);
  bool loaded = false, more = true;
  db->EnsureLoaded(&loaded);
  while (!loaded) {
    e->LoadIdle(&more);
    db->EnsureLoaded(&loaded);
  }
  return db;
}

void Flush(IJ8Database* db) {
  bool started = false, finished = false;
  db->MaybeStartFlush(&started);
  while (started && !finished) {
    bool done = true;
    db->FlushIdle(&done, &finished);
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::exit(1);
  }
}

struct Stats {
  double median, p95;
};
Stats Summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0};
  return {v[v.size() / 2], v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.95))]};
}

void RunSize(size_t n, const fs::path& root) {
  const std::string folder = (root / ("n" + std::to_string(n))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  bench::CorpusGenerator gen(7);
  std::vector<bench::CorpusItem> corpus;
  corpus.reserve(n);
  for (size_t i = 0; i < n; ++i) corpus.push_back(gen.Next());

  // ---- adds ----
  double addMs = 0;
  {
    auto e = NewEngine();
    auto db = OpenDb(e.Get(), folder);
    auto item = plat::MakeCom<Item>();
    auto t0 = Clock::now();
    for (size_t i = 0; i < n;) {
      ComPtr<IJ8OneUse> token;
      db->CanModifyIndex(token.Put());
      for (size_t k = 0; k < 10000 && i < n; ++k, ++i) {
        const auto& c = corpus[i];
        item->f[kName] = Utf8ToWide(c.name);
        item->f[kPath] = Utf8ToWide(c.path);
        item->f[kSize] = Utf8ToWide(c.size);
        item->f[kDate] = Utf8ToWide(c.date);
        item->f[kContent] = Utf8ToWide(c.content);
        J8IndexAddResult r;
        db->AddToIndex(token.Get(), item.Get(), false, &r);
      }
      token = nullptr;
      Flush(db.Get());
    }
    addMs = Ms(t0, Clock::now());
  }
  uintmax_t fileSize = 0;
  for (auto& f : fs::directory_iterator(folder))
    if (f.path().filename().string().rfind("allj8.db", 0) == 0) fileSize += f.file_size();

  // ---- FTS5 copy of the same texts ----
  sqlite3* fts = nullptr;
  sqlite3_open((folder + "/fts.db").c_str(), &fts);
  Exec(fts, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, size INTEGER, date REAL);"
            "CREATE VIRTUAL TABLE docs USING fts5(name, path, content, prefix='1 2 3',"
            " tokenize='unicode61 remove_diacritics 2');");
  {
    Exec(fts, "BEGIN");
    sqlite3_stmt *a, *b;
    sqlite3_prepare_v2(fts, "INSERT INTO items VALUES(?1, ?2, ?3, ?4)", -1, &a, nullptr);
    sqlite3_prepare_v2(fts, "INSERT INTO docs(rowid, name, path, content) VALUES(?1, ?2, ?3, ?4)", -1, &b, nullptr);
    for (size_t i = 0; i < n; ++i) {
      const auto& c = corpus[i];
      sqlite3_bind_int64(a, 1, static_cast<int64_t>(i));
      sqlite3_bind_text(a, 2, c.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(a, 3, std::atoll(c.size.c_str()));
      sqlite3_bind_double(a, 4, std::atof(c.date.c_str()));
      sqlite3_step(a);
      sqlite3_reset(a);
      sqlite3_bind_int64(b, 1, static_cast<int64_t>(i));
      sqlite3_bind_text(b, 2, c.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(b, 3, c.path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(b, 4, c.content.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(b);
      sqlite3_reset(b);
    }
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    Exec(fts, "COMMIT; CREATE INDEX items_name ON items(name COLLATE NOCASE);");
  }

  // ---- load ----
  const long rssBefore = RssKb();
  auto t0 = Clock::now();
  auto e = NewEngine();
  auto db = OpenDb(e.Get(), folder);
  const double loadMs = Ms(t0, Clock::now());
  // First sorts build the kept-current orders of the three keys.
  db->Presort({kName, kSize, kDate}, {0, 0, 0});
  const long rssAfter = RssKb();

  // ---- queries ----
  std::mt19937 rng(11);
  struct Query {
    std::string text;
    int maxLetters;
  };
  std::vector<Query> queries;
  for (int terms = 1; terms <= 3; ++terms)
    for (int letters = 1; letters <= 3; ++letters)
      for (int k = 0; k < 6; ++k) {
        std::string q;
        for (int t = 0; t < terms; ++t) {
          std::string w = gen.Word();
          q += (t ? " " : "") + w.substr(0, std::min<size_t>(w.size(), static_cast<size_t>(letters)));
        }
        queries.push_back({q, letters});
      }
  auto ours = [&](const std::string& q, bool threeKeys, int32_t* count) {
    auto t = Clock::now();
    auto s = NewSearch();
    s->Reset(db.Get());
    s->AddTerms(Utf8ToWide(q), -1);
    ComPtr<IJ8ItemResult> r;
    s->Perform(r.Put());
    ComPtr<IJ8ItemList> l;
    if (threeKeys)
      r->GetItemList({kDate, kSize, kName}, {1, 0, 0}, l.Put());
    else
      r->GetItemList({kName}, {0}, l.Put());
    l->Count(count);
    return Ms(t, Clock::now());
  };
  sqlite3_stmt* one = nullptr;
  sqlite3_stmt* three = nullptr;
  sqlite3_prepare_v2(fts, "SELECT i.id FROM docs JOIN items i ON i.id = docs.rowid WHERE docs MATCH ?1"
                          " ORDER BY i.name COLLATE NOCASE", -1, &one, nullptr);
  sqlite3_prepare_v2(fts, "SELECT i.id FROM docs JOIN items i ON i.id = docs.rowid WHERE docs MATCH ?1"
                          " ORDER BY i.date DESC, i.size, i.name COLLATE NOCASE", -1, &three, nullptr);
  auto viaFts = [&](const std::string& q, bool threeKeys, int32_t* count) {
    std::string match;
    size_t start = 0;
    while (start < q.size()) {
      size_t sp = q.find(' ', start);
      std::string w = q.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
      match += (match.empty() ? "" : " ") + ("\"" + w + "\"*");
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    sqlite3_stmt* st = threeKeys ? three : one;
    auto t = Clock::now();
    sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    int c = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++c;
    sqlite3_reset(st);
    *count = c;
    return Ms(t, Clock::now());
  };
  // Warm both (caches, pages), then measure.
  for (auto& q : queries) {
    int32_t c;
    ours(q.text, false, &c);
    ours(q.text, true, &c);
    viaFts(q.text, false, &c);
  }
  std::vector<double> ours1, ours3, fts1, fts3;
  double worstRatio = 1e9, worstShortRatio = 1e9;
  // Each figure is the median of three runs.
  auto median3 = [](auto run) {
    double t[3] = {run(), run(), run()};
    std::sort(t, t + 3);
    return t[1];
  };
  for (auto& q : queries) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    double o1 = median3([&] { return ours(q.text, false, &a); });
    double o3 = median3([&] { return ours(q.text, true, &b); });
    double f1 = median3([&] { return viaFts(q.text, false, &c); });
    double f3 = median3([&] { return viaFts(q.text, true, &d); });
    ours1.push_back(o1);
    ours3.push_back(o3);
    fts1.push_back(f1);
    fts3.push_back(f3);
    double r1 = f1 / std::max(o1, 1e-6), r3 = f3 / std::max(o3, 1e-6);
    worstRatio = std::min({worstRatio, r1, r3});
    if (q.maxLetters <= 2) worstShortRatio = std::min({worstShortRatio, r1, r3});
    std::printf("engine n=%zu q='%s' hits=%d sort1: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, q.text.c_str(), a,
                o1, f1, r1);
    std::printf("engine n=%zu q='%s' hits=%d sort3: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, q.text.c_str(), b,
                o3, f3, r3);
    if (a != c) std::printf("  (hit counts differ: ours %d, fts5 %d)\n", a, c);
  }
  Stats so1 = Summarize(ours1), so3 = Summarize(ours3), sf1 = Summarize(fts1), sf3 = Summarize(fts3);
  std::printf("engine n=%zu sort1 median: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, so1.median, sf1.median,
              sf1.median / so1.median);
  std::printf("engine n=%zu sort1 p95: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, so1.p95, sf1.p95,
              sf1.p95 / so1.p95);
  std::printf("engine n=%zu sort3 median: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, so3.median, sf3.median,
              sf3.median / so3.median);
  std::printf("engine n=%zu sort3 p95: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, so3.p95, sf3.p95,
              sf3.p95 / so3.p95);
  std::printf("engine n=%zu worst ratio: all queries %.1f, queries of 1-2 letter terms %.1f\n", n, worstRatio,
              worstShortRatio);
  std::printf("engine n=%zu adds: %.0f items/s (flush every 10000)\n", n, static_cast<double>(n) * 1000.0 / addMs);
  std::printf("engine n=%zu load: %.0f ms, file %.1f MB, resident %.0f bytes/item\n", n, loadMs,
              static_cast<double>(fileSize) / 1e6, static_cast<double>(rssAfter - rssBefore) * 1024.0 / static_cast<double>(n));
  std::fflush(stdout);
  sqlite3_finalize(one);
  sqlite3_finalize(three);
  sqlite3_close(fts);
  db = nullptr;
  e = nullptr;
  fs::remove_all(folder);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = fs::path(tmp ? tmp : "/tmp") / ("j8-engine-bench-" + std::to_string(getpid()));
  RunSize(100000, root);
  if (!std::getenv("J8_BENCH_SMALL")) RunSize(1000000, root);
  fs::remove_all(root);
  return 0;
}
