// The index engine on synthetic corpora: keystroke queries (1 to 3 prefix
// terms of 1 to 3 letters, AND-ed) with the sorted list (its length and its
// first page) by one key and by three keys, against SQLite FTS5 on the same
// items; adds per second, load time, the store's size on disk, and resident
// memory per item by structure.
//
// Corpora: "names" (file names, paths, sizes and dates), "files" (the same
// with five words of body text) and "text" (with 2 KB of body text). Cases:
// files at 100,000 and 1,000,000 items against FTS5, names and text at
// 1,000,000 items, names at 5,000,000 and 10,000,000 items; with J8_BENCH_SMALL set, only
// 100,000-item cases. J8_BENCH_ENGINE_CASE="names:5000000" runs one case.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/gen_corpus.h"
#include "engine/database.h"
#include "engine/engine.h"
#include "platform/com/class_object.h"
#include "platform/com/wide_string.h"

namespace {
namespace fs = std::filesystem;
using namespace j8;
using plat::ComPtr;
using plat::Utf8ToWide;
using Clock = std::chrono::steady_clock;

// The values serve both as field numbers in the database and as positions in an item's text array,
// so the order must match OpenDb. kFields is the count.
enum Field { kName, kPath, kSize, kDate, kContent, kFields };

// Counts since the process started, so callers subtract two readings.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

long RssKb() {
  // The second number in statm is the resident size in pages. With pages of 4096 bytes, 250 pages
  // give 1000 KB.
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// The item handed to the engine for indexing. The add loop refills one object instead of making
// one per item, which keeps allocation out of the timing as far as possible.
class Item : public plat::ComObject<IJ8IndexItem> {
 public:
  std::u16string f[kFields];
  HRESULT GetFieldTextForStorage(int32_t i, std::u16string* t) override {
    *t = i < kFields ? f[i] : u"";
    return plat::S_OK;
  }
  // Answers that the text to index is the same as the text to store, so the method below has
  // nothing to supply and clears its output.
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

// Used for the new store and for the one opened again later, so both get the same fields. It
// returns once loading is complete, which makes the time around it the full load time.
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
  // Loading goes in steps, and EnsureLoaded is asked after each one. The loop goes by its answer
  // and not by what LoadIdle puts in more.
  while (!loaded) {
    e->LoadIdle(&more);
    db->EnsureLoaded(&loaded);
  }
  return db;
}

// Runs a flush to its end in the calling thread. When the database has nothing to start, it
// returns at once.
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
// Takes a copy because it sorts. For the 54 queries below, the median is the value at index 27 and
// the 95th percentile the one at index 51 (54 * 0.95 = 51.3). An empty list gives zeros.
Stats Summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0};
  return {v[v.size() / 2], v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.95))]};
}

enum class Corpus { kNames, kFiles, kText };
const char* CorpusName(Corpus c) { return c == Corpus::kNames ? "names" : c == Corpus::kFiles ? "files" : "text"; }

struct Case {
  size_t n;
  Corpus corpus;
  bool fts;  // compare with FTS5
};

// Fills the fields of `item` from corpus item `c`.
// Body text: none (names), the corpus item's few words (files), or 2 KB.
std::string Body(const bench::CorpusItem& c, bench::CorpusGenerator& gen, Corpus corpus) {
  // For the text corpus this draws from the generator. Every pass over the corpus must therefore
  // call it once per item, straight after Next, or the items that follow would differ.
  return corpus == Corpus::kNames ? std::string() : corpus == Corpus::kFiles ? c.content : gen.Text(2048);
}

void Fill(Item& item, const bench::CorpusItem& c, bench::CorpusGenerator& gen, Corpus corpus) {
  item.f[kName] = Utf8ToWide(c.name);
  item.f[kPath] = Utf8ToWide(c.path);
  item.f[kSize] = Utf8ToWide(c.size);
  item.f[kDate] = Utf8ToWide(c.date);
  item.f[kContent] = Utf8ToWide(Body(c, gen, corpus));
}

// Measures one case from start to end: adds, the FTS5 copy, load, first sorts, cold queries, warm
// queries and memory. The order matters, since the cold figures need caches that no query has
// filled and the memory figure needs them filled.
void RunCase(const Case& cs, const fs::path& root) {
  const size_t n = cs.n;
  const char* corpusName = CorpusName(cs.corpus);
  // J8_BENCH_ENGINE_KEEP=<folder>: the store is kept there, and a store
  // found there (of the same case) is searched again without the adds.
  const char* keep = std::getenv("J8_BENCH_ENGINE_KEEP");
  // A variable that is set but empty counts as not set.
  const bool keepStore = keep && *keep;
  const std::string folder =
      ((keepStore ? fs::path(keep) : root) / ("n" + std::to_string(n) + corpusName)).string();
  const bool reuse = keepStore && fs::exists(folder + "/allj8.db");
  if (!reuse) {
    // Clears what an earlier run may have left, so that the adds start from an empty store.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  const uint32_t seed = 7;

  // ---- adds ----
  double addMs = 0;
  long rssAfterAdds = 0, rssBeforeAdds = RssKb();
  // After the corpus, the same generator draws the query words.
  bench::CorpusGenerator gen(seed);
  if (reuse) {
    // Draws the corpus and throws it away. The generator then stands where it would after real
    // adds, so a reused store gets the same query words.
    for (size_t i = 0; i < n; ++i) Body(gen.Next(), gen, cs.corpus);
  } else {
    // This engine and its database are released at the end of the block, so the load further down
    // opens the store afresh.
    auto e = NewEngine();
    auto db = OpenDb(e.Get(), folder);
    auto item = plat::MakeCom<Item>();
    auto t0 = Clock::now();
    // The inner loop advances i. Items go in by batches of 10000 under one token, which is
    // released before the flush: 100,000 items make 10 batches and 10 flushes.
    for (size_t i = 0; i < n;) {
      ComPtr<IJ8OneUse> token;
      db->CanModifyIndex(token.Put());
      for (size_t k = 0; k < 10000 && i < n; ++k, ++i) {
        Fill(*item.Get(), gen.Next(), gen, cs.corpus);
        J8IndexAddResult r;
        db->AddToIndex(token.Get(), item.Get(), false, &r);
      }
      token = nullptr;
      Flush(db.Get());
    }
    // Covers making the texts and flushing as well as the adds themselves, so the rate printed is
    // lower than that of AddToIndex alone.
    addMs = Ms(t0, Clock::now());
    rssAfterAdds = RssKb();
  }
  uintmax_t fileSize = 0;
  // Counts the engine's own files by their prefix, which leaves out the SQLite file kept in the
  // same folder.
  for (auto& f : fs::directory_iterator(folder))
    if (f.path().filename().string().rfind("allj8.", 0) == 0) fileSize += f.file_size();
  const double perItem = 1.0 / static_cast<double>(n);
  if (!reuse) {
    std::printf("engine n=%zu corpus=%s adds: %.0f items/s (flush every 10000)\n", n, corpusName,
                static_cast<double>(n) * 1000.0 / addMs);
    std::printf("engine n=%zu corpus=%s after the adds and flushes: resident %.0f bytes/item\n", n, corpusName,
                static_cast<double>(rssAfterAdds - rssBeforeAdds) * 1024.0 * perItem);
  }
  std::printf("engine n=%zu corpus=%s store on disk: %.0f bytes/item\n", n, corpusName,
              static_cast<double>(fileSize) * perItem);

  // ---- FTS5 copy of the same texts ----
  sqlite3* fts = nullptr;
  if (cs.fts) {
    sqlite3_open((folder + "/fts.db").c_str(), &fts);
    // The prefix option makes FTS5 keep indexes for prefixes of 1, 2 and 3 characters, the lengths
    // queried below, so it is not measured without the help it offers for them.
    Exec(fts, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
              "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, size INTEGER, date REAL);"
              "CREATE VIRTUAL TABLE docs USING fts5(name, path, content, prefix='1 2 3',"
              " tokenize='unicode61 remove_diacritics 2');");
    // One transaction around all the inserts, as a commit for each row would make the copy very
    // slow.
    Exec(fts, "BEGIN");
    sqlite3_stmt *a, *b;
    sqlite3_prepare_v2(fts, "INSERT INTO items VALUES(?1, ?2, ?3, ?4)", -1, &a, nullptr);
    sqlite3_prepare_v2(fts, "INSERT INTO docs(rowid, name, path, content) VALUES(?1, ?2, ?3, ?4)", -1, &b, nullptr);
    // A second generator with the same seed yields the same items, so the texts need not be held
    // in memory between the two passes.
    bench::CorpusGenerator again(seed);
    for (size_t i = 0; i < n; ++i) {
      const bench::CorpusItem c = again.Next();
      const std::string content = Body(c, again, cs.corpus);
      // The same number is the id in items and the rowid in docs, which is what the queries join
      // on.
      sqlite3_bind_int64(a, 1, static_cast<int64_t>(i));
      sqlite3_bind_text(a, 2, c.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(a, 3, std::atoll(c.size.c_str()));
      sqlite3_bind_double(a, 4, std::atof(c.date.c_str()));
      sqlite3_step(a);
      sqlite3_reset(a);
      sqlite3_bind_int64(b, 1, static_cast<int64_t>(i));
      sqlite3_bind_text(b, 2, c.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(b, 3, c.path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(b, 4, content.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(b);
      sqlite3_reset(b);
    }
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    // Built after the rows are in, which is cheaper than keeping the index up to date during the
    // inserts.
    Exec(fts, "COMMIT; CREATE INDEX items_name ON items(name COLLATE NOCASE);");
  }

  // ---- load ----
  malloc_trim(0);
  // The trim above hands free heap memory back to the system first. Without it, memory freed after
  // the adds could be reused by the load and would hide part of its growth.
  const long rssBefore = RssKb();
  auto t0 = Clock::now();
  auto e = NewEngine();
  auto db = OpenDb(e.Get(), folder);
  const double loadMs = Ms(t0, Clock::now());
  // First sorts build the kept-current orders of the three keys: each timed
  // with the first whole list it sorts.
  for (auto [field, name] : {std::pair{kName, "name"}, {kSize, "size"}, {kDate, "date"}}) {
    const auto s0 = Clock::now();
    // The time printed covers presorting, the search over the items and getting the list, not the
    // sort alone.
    db->Presort({field}, {0});
    ComPtr<IJ8ItemResult> r;
    db->FindItems(ftContainsPrefix, u"", -1, r.Put());
    ComPtr<IJ8ItemList> l;
    r->GetItemList({field}, {0}, l.Put());
    std::printf("engine n=%zu corpus=%s first sort by %s: %.0f ms\n", n, corpusName, name, Ms(s0, Clock::now()));
  }

  // ---- queries ----
  bench::CorpusGenerator& words = gen;
  struct Query {
    std::string text;
    int maxLetters;
  };
  std::vector<Query> queries;
  // Three term counts, three lengths and six queries of each kind make 54. With two terms of two
  // letters, the words "search" and "mail" give "se ma". A word shorter than the length is used
  // whole.
  for (int terms = 1; terms <= 3; ++terms)
    for (int letters = 1; letters <= 3; ++letters)
      for (int k = 0; k < 6; ++k) {
        std::string q;
        for (int t = 0; t < terms; ++t) {
          std::string w = words.Word();
          q += (t ? " " : "") + w.substr(0, std::min<size_t>(w.size(), static_cast<size_t>(letters)));
        }
        queries.push_back({q, letters});
      }
  // What the window does for a keystroke: the search, the sorted list, its
  // length and the rows of its first page (the list works out only the rows
  // read). The FTS5 side reads every row, as a query has no cheaper way.
  constexpr int32_t kPageRows = 60;
  // Runs one query through the engine and returns its time in milliseconds. The clock starts
  // before the search object is made, so its creation and the text conversion count too.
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
    // The value is overwritten each time, since it is the fetching of the rows that is to be
    // timed.
    for (int32_t i = 0, item = 0; i < std::min(*count, kPageRows); ++i) l->Item(i, &item);
    return Ms(t, Clock::now());
  };
  sqlite3_stmt* one = nullptr;
  sqlite3_stmt* three = nullptr;
  if (fts) {
    // Prepared once and reused for every query, so SQLite's parsing is not part of its times.
    sqlite3_prepare_v2(fts, "SELECT i.id FROM docs JOIN items i ON i.id = docs.rowid WHERE docs MATCH ?1"
                            " ORDER BY i.name COLLATE NOCASE", -1, &one, nullptr);
    sqlite3_prepare_v2(fts, "SELECT i.id FROM docs JOIN items i ON i.id = docs.rowid WHERE docs MATCH ?1"
                            " ORDER BY i.date DESC, i.size, i.name COLLATE NOCASE", -1, &three, nullptr);
  }
  // Turns the words into FTS5 prefix terms: "se ma" becomes "se"* "ma"*, and terms side by side
  // must all match. The quotes keep a word such as NOT from being read as an operator. This is
  // done before the clock starts.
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
    // Makes the statement ready for the next query. The old binding is simply replaced then.
    sqlite3_reset(st);
    *count = c;
    return Ms(t, Clock::now());
  };
  // Each query once, on its first run (no cache holds anything of it yet),
  // sorted by one key; the page faults they took go to stderr.
  {
    std::vector<double> cold;
    std::set<std::string> seen;
    const long faults0 = MinorFaults();
    for (auto& q : queries) {
      // Short prefixes repeat easily. A second run of the same text would find its result cached
      // and lower the cold figures.
      if (!seen.insert(q.text).second) continue;
      int32_t c;
      const long f0 = MinorFaults();
      cold.push_back(ours(q.text, false, &c));
      std::fprintf(stderr, "cold q='%s' hits=%d %.2f ms, %ld page faults\n", q.text.c_str(), c, cold.back(),
                   MinorFaults() - f0);
    }
    std::fprintf(stderr, "cold queries: %ld page faults\n", MinorFaults() - faults0);
    std::printf("engine n=%zu sort1 cold p95: %.1f ms\n", n, Summarize(cold).p95);
  }
  // Warm both (caches, pages), then measure.
  for (auto& q : queries) {
    int32_t c;
    ours(q.text, false, &c);
    ours(q.text, true, &c);
    if (fts) viaFts(q.text, false, &c);
  }
  // The resident size once the searches' caches are filled.
  const long rssAfter = RssKb();
  std::vector<double> ours1, ours3, fts1, fts3;
  // Start far above any real ratio, so that the first query replaces them.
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
    ours1.push_back(o1);
    ours3.push_back(o3);
    if (!fts) {
      std::printf("engine n=%zu q='%s' hits=%d sort1: ours %.3f ms, sort3: ours %.3f ms\n", n, q.text.c_str(), a, o1,
                  o3);
      continue;
    }
    double f1 = median3([&] { return viaFts(q.text, false, &c); });
    double f3 = median3([&] { return viaFts(q.text, true, &d); });
    fts1.push_back(f1);
    fts3.push_back(f3);
    // How many times faster the engine is: 12 ms against 3 ms gives 4.0, and less than 1 means
    // FTS5 won. The lower bound avoids a division by zero.
    double r1 = f1 / std::max(o1, 1e-6), r3 = f3 / std::max(o3, 1e-6);
    // Worst means the smallest ratio, over both sort orders.
    worstRatio = std::min({worstRatio, r1, r3});
    if (q.maxLetters <= 2) worstShortRatio = std::min({worstShortRatio, r1, r3});
    std::printf("engine n=%zu q='%s' hits=%d sort1: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, q.text.c_str(), a,
                o1, f1, r1);
    std::printf("engine n=%zu q='%s' hits=%d sort3: ours %.3f ms, fts5 %.3f ms, ratio %.1f\n", n, q.text.c_str(), b,
                o3, f3, r3);
    // The times compare like with like only when both sides find the same items, so a difference
    // is reported beside them.
    if (a != c) std::printf("  (hit counts differ: ours %d, fts5 %d)\n", a, c);
  }
  Stats so1 = Summarize(ours1), so3 = Summarize(ours3);
  if (fts) {
    // These ratios divide one summary figure by another. They are not the median or percentile of
    // the ratios printed per query.
    Stats sf1 = Summarize(fts1), sf3 = Summarize(fts3);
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
  } else {
    std::printf("engine n=%zu sort1 median: ours %.1f ms\n", n, so1.median);
    std::printf("engine n=%zu sort1 p95: ours %.1f ms\n", n, so1.p95);
    std::printf("engine n=%zu sort3 p95: ours %.1f ms\n", n, so3.p95);
  }
  std::printf("engine n=%zu load: %.0f ms\n", n, loadMs);

  // ---- memory by structure ----
  auto* database = dynamic_cast<engine::Database*>(db.Get());
  const engine::Database::MemoryUse m = database->Memory();
  // The growth from just before the load to after the warm queries, so it includes the caches that
  // searching filled.
  const double total = static_cast<double>(rssAfter - rssBefore) * 1024.0;
  // Items are counted here and then added back for the last column, so they are shown under
  // "other". With 1000 in total and 800 counted, 50 of them items, other is 250.
  const double counted = static_cast<double>(m.dictionary + m.postings + m.fieldTexts + m.sortOrders +
                                             m.prefixCache + m.items);
  std::printf("engine n=%zu corpus=%s resident by structure (bytes/item): dictionary %.1f, postings %.1f,"
              " field texts %.1f, sort orders %.1f, prefix cache %.1f, other %.1f\n",
              n, corpusName, static_cast<double>(m.dictionary) * perItem, static_cast<double>(m.postings) * perItem,
              static_cast<double>(m.fieldTexts) * perItem, static_cast<double>(m.sortOrders) * perItem,
              static_cast<double>(m.prefixCache) * perItem, (total - counted + static_cast<double>(m.items)) * perItem);
  std::printf("engine n=%zu corpus=%s resident: %.0f bytes/item\n", n, corpusName, total * perItem);
  // Printed for the corpus with long texts. The bound of 1 avoids dividing by zero when there are
  // no postings.
  if (cs.corpus == Corpus::kText)
    std::printf("engine n=%zu corpus=%s postings: %.2f bytes/posting (%.0f postings/item)\n", n, corpusName,
                static_cast<double>(m.postings) / static_cast<double>(std::max<uint64_t>(m.postingCount, 1)),
                static_cast<double>(m.postingCount) * perItem);
  std::fflush(stdout);
  if (fts) {
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so these
    // go first.
    sqlite3_finalize(one);
    sqlite3_finalize(three);
    sqlite3_close(fts);
  }
  // Releases the database and then the engine before the folder is removed, so the store is not
  // deleted while in use.
  db = nullptr;
  e = nullptr;
  if (!keepStore) fs::remove_all(folder);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  // The process id gives each run a folder of its own, so two runs at once do not disturb each
  // other.
  fs::path root = fs::path(tmp ? tmp : "/tmp") / ("j8-engine-bench-" + std::to_string(getpid()));
  // Being set is enough, even to an empty value.
  const bool small = std::getenv("J8_BENCH_SMALL") != nullptr;
  std::vector<Case> cases = {{100000, Corpus::kFiles, true}, {100000, Corpus::kNames, false},
                             {100000, Corpus::kText, false}};
  if (!small)
    cases = {{100000, Corpus::kFiles, true},
             {1000000, Corpus::kFiles, true},
             {1000000, Corpus::kNames, false},
             {1000000, Corpus::kText, false},
             {5000000, Corpus::kNames, false},
             {10000000, Corpus::kNames, false}};
  // Replaces whichever list was chosen above, so it overrides the small setting as well.
  if (const char* only = std::getenv("J8_BENCH_ENGINE_CASE")) {
    // "<corpus>:<items>": that case alone, against FTS5 for the files corpus.
    const std::string o(only);
    const size_t colon = o.find(':');
    const std::string name = o.substr(0, colon);
    // A name that is not known counts as "names". "names:5000000" gives 5,000,000 items without
    // FTS5, and "files" without a colon gives 1,000,000 items with it.
    const Corpus corpus = name == "text" ? Corpus::kText : name == "files" ? Corpus::kFiles : Corpus::kNames;
    const size_t n = colon == std::string::npos ? 1000000 : std::stoul(o.substr(colon + 1));
    cases = {{n, corpus, corpus == Corpus::kFiles}};
  }
  for (const Case& c : cases) RunCase(c, root);
  fs::remove_all(root);
  return 0;
}
