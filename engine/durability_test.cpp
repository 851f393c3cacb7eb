#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include "engine/test_util.h"
#include "engine/sqlite.h"
#include "engine/store.h"
#include "engine/words.h"
#include "platform/registry/atomic_file.h"
#include "platform/sys/clock.h"
#include "testing/fake_clock.h"
#include "testing/full_disk_vfs.h"
#include "testing/sandbox.h"

namespace j8::engine::test {
namespace {
namespace fs = std::filesystem;

std::u16string NameOf(int32_t n) { return Utf8ToWide("item n" + std::to_string(n) + " 'q\" ; --"); }

// How many lines the engine logged that contain `part`.
long LogLinesWith(Opened& o, const char* part) {
  auto lines = o.log->Lines();
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class DurabilityTest : public j8::testing::SandboxTest {
 protected:
  std::string Folder() { return (sandbox_.Root() / "data").string(); }
};

TEST_F(DurabilityTest, ReopenKeepsItemsNumbersAndOutsideTextAsData) {
  const std::u16string nasty = std::u16string(u"x'); DROP TABLE items;--\"") + u'\0' + u"tail";
  {
    Opened o(Folder());
    auto t = o.Token();
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"first"}, {kContent, u"long body text"}}), 0);
    EXPECT_EQ(o.Add(t.Get(), {{kName, nasty}, {kUid, nasty}}), 1);
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"gone"}}), 2);
    o.db->RemoveFromIndex(t.Get(), 2);
  }  // closed cleanly: everything is committed
  Opened o(Folder());
  EXPECT_EQ(o.events->Names(), (std::vector<std::string>{"start(1)", "complete(1)"}));
  EXPECT_EQ(o.Field(kName, 0), u"first");
  EXPECT_EQ(o.Field(kContent, 0), u"long body text");
  EXPECT_EQ(o.Field(kName, 1), nasty);
  EXPECT_EQ(o.Find(ftEntireExact, nasty, kUid), (std::vector<int32_t>{1}));
  EXPECT_EQ(o.Query(u"drop table"), (std::vector<int32_t>{1}));
  EXPECT_EQ(o.Query(u"body"), (std::vector<int32_t>{0}));
  bool removed = false;
  o.db->IsRemovedOrInvalid(2, &removed);
  EXPECT_TRUE(removed);
  auto t = o.Token();
  EXPECT_EQ(o.Add(t.Get(), {{kName, u"after"}}), 3);
}

// An item whose text was still to come when the run ended is told apart at
// the next load, so that its source indexes it again; finished and removed
// items are not.
TEST_F(DurabilityTest, AnItemLeftOpenByAnEndedRunIsToldApartAfterReopen) {
  {
    Opened o(Folder());
    auto t = o.Token();
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"finished"}}, {}, true), 0);
    J8IndexAddResult r = iarKeptNone;
    o.db->AddMoreToIndexByRef(t.Get(), 0, u"all of it", kContent, true, &r);
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"cut short"}}, {}, true), 1);
    o.db->AddMoreToIndexByRef(t.Get(), 1, u"first half", kContent, false, &r);
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"open and gone"}}, {}, true), 2);
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"plain"}}), 3);
  }  // the run ends with items 1 and 2 unfinished
  {
    Opened o(Folder());
    auto open = [&](int32_t n) {
      bool b = false;
      EXPECT_EQ(o.db->WasLeftOpen(n, &b), plat::S_OK);
      return b;
    };
    EXPECT_FALSE(open(0));
    EXPECT_TRUE(open(1));
    EXPECT_TRUE(open(2));
    EXPECT_FALSE(open(3));
    EXPECT_FALSE(open(-1));
    EXPECT_FALSE(open(99));
    auto t = o.Token();
    o.db->RemoveFromIndex(t.Get(), 2);
    EXPECT_FALSE(open(2));
  }
  Opened o(Folder());
  bool b = false;
  o.db->WasLeftOpen(1, &b);
  EXPECT_TRUE(b);  // still unfinished until its source indexes it again
  o.db->WasLeftOpen(2, &b);
  EXPECT_FALSE(b);
}

TEST_F(DurabilityTest, ChangedSchemaDropsStoredItems) {
  {
    Opened o(Folder());
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"old"}});
  }
  auto e = NewEngine();
  ComPtr<IJ8Database> db;
  e->CreateDatabase(100, u"All", u"all", 1, Utf8ToWide(Folder()), u"", db.Put());
  db->SetupFieldCount(2);
  db->SetupField(0, u"A", fdtString, ftIndexed, false, true, false, -1, -1);
  db->SetupField(1, u"B", fdtInt32, ftIndexed, false, true, false, -1, -1);
  bool loaded = false, more = true;
  db->EnsureLoaded(&loaded);
  while (more) e->LoadIdle(&more);
  bool empty = false;
  db->IsEmpty(&empty);
  EXPECT_TRUE(empty);
}

TEST_F(DurabilityTest, AnIndexOfEarlierWordRulesIsRebuilt) {
  {
    Opened o(Folder());
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"old words"}});
  }
  // Make the stored index one of the earlier rules ("v2").
  for (const auto& entry : fs::directory_iterator(Folder())) {
    if (entry.path().extension() != ".db") continue;
    Connection c;
    c.Open(entry.path().string());
    Statement q = c.Prepare("SELECT v FROM meta WHERE k = 'schema'");
    ASSERT_TRUE(q.Step());
    std::string schema(q.Text(0));
    q.Reset();
    ASSERT_EQ(schema.rfind(std::string(kWordRulesVersion) + ";", 0), 0u);
    schema = "v2" + schema.substr(schema.find(';'));
    c.Prepare("UPDATE meta SET v = ?1 WHERE k = 'schema'").Bind(1, std::string_view(schema)).Run();
  }
  Opened o(Folder());
  bool empty = false;
  o.db->IsEmpty(&empty);
  EXPECT_TRUE(empty);
}

// A writer that adds and flushes in a loop; it reports every number it is
// given ("a N") and every completed flush ("f N": items 0..N are committed).
[[noreturn]] void WriterChild(const std::string& folder, int fd, int round) {
  {
    Opened o(folder);
    int32_t last = -1;
    o.db->LastItemNum(&last);
    for (int batch = 0;; ++batch) {
      {
        auto t = o.Token();
        for (int k = 0; k < 1 + (batch % 7); ++k) {
          int32_t n = last + 1;
          int32_t got = o.Add(t.Get(), {{kName, NameOf(n)}, {kSize, Utf8ToWide(std::to_string(round))},
                                        {kContent, u"body of the item"}});
          if (got != n) _exit(4);
          last = got;
          std::string line = "a " + std::to_string(n) + "\n";
          if (::write(fd, line.data(), line.size()) < 0) _exit(3);
        }
      }
      o.Flush();
      std::string line = "f " + std::to_string(last) + "\n";
      if (::write(fd, line.data(), line.size()) < 0) _exit(3);
    }
  }
}

TEST_F(DurabilityTest, KilledWriterLosesAtMostTheUnflushedItems) {
  std::mt19937 rng(20261226);
  int32_t committed = -1;       // highest item of the last completed flush
  int32_t handedOut = -1;       // highest number a writer was given
  std::vector<int32_t> given;   // numbers given to the writer of this round
  std::set<int32_t> durable;    // items of completed flushes
  int crashCleanups = 0;
  for (int round = 0; round < 24; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      WriterChild(Folder(), fds[1], round);
    }
    close(fds[1]);
    // Let the writer run for a random while, reading its reports.
    const int budgetMs = 5 + static_cast<int>(rng() % 60);
    std::string pending;
    bool reported = false;  // the writer had loaded the database
    auto drain = [&](int timeoutMs) {
      pollfd p{fds[0], POLLIN, 0};
      while (poll(&p, 1, timeoutMs) > 0) {
        char buf[4096];
        ssize_t r = read(fds[0], buf, sizeof buf);
        if (r <= 0) return;
        pending.append(buf, static_cast<size_t>(r));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::istringstream line(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          char kind = 0;
          int32_t n = -1;
          line >> kind >> n;
          reported = true;
          if (kind == 'a') {
            handedOut = std::max(handedOut, n);
            given.push_back(n);
          }
          if (kind == 'f') {
            committed = std::max(committed, n);
            for (int32_t g : given)
              if (g <= n) durable.insert(g);
          }
        }
        timeoutMs = 0;
      }
    };
    // The random while counts from the writer's first report (it has loaded
    // the database), so a slow machine still kills it while it writes.
    for (const uint64_t wait = plat::TickMillis(); !reported && plat::TickMillis() - wait < 60000;) drain(1);
    const uint64_t start = plat::TickMillis();
    while (plat::TickMillis() - start < static_cast<uint64_t>(budgetMs)) drain(1);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;
    drain(0);
    close(fds[0]);

    Opened o(Folder());
    auto events = o.events->Names();
    bool cleanup = std::find(events.begin(), events.end(), "crash(0)") != events.end();
    if (reported) {
      ASSERT_TRUE(cleanup) << "a killed run is reported before the load completes (round " << round << ")";
      ASSERT_EQ(events.back(), "complete(1)");
    }
    crashCleanups += cleanup ? 1 : 0;
    bool loadError = true;
    o.db->GetErrorFlag(efLoadError, &loadError);
    ASSERT_FALSE(loadError) << "round " << round;
    given.clear();
    for (int32_t n : durable) {
      bool removed = true;
      o.db->IsRemovedOrInvalid(n, &removed);
      ASSERT_FALSE(removed) << "item " << n << " of the last flush is lost (round " << round << ")";
      ASSERT_EQ(o.Field(kName, n), NameOf(n)) << "round " << round;
    }
    if (committed >= 0) {
      // The word is a prefix of the names of later items too, which a flush
      // the killed writer did not get to report may have kept.
      const std::vector<int32_t> hits = o.Query(u"n" + Utf8ToWide(std::to_string(committed)));
      ASSERT_NE(std::find(hits.begin(), hits.end(), committed), hits.end()) << "round " << round;
      ASSERT_EQ(o.Find(ftEntireExact, NameOf(committed), kName), (std::vector<int32_t>{committed}));
    }
    // A new item never takes a number a killed writer was given.
    auto t = o.Token();
    int32_t fresh = o.Add(t.Get(), {{kName, u"parent"}});
    ASSERT_GT(fresh, handedOut) << "round " << round;
    o.db->RemoveFromIndex(t.Get(), fresh);
    handedOut = fresh;
  }
  EXPECT_GE(committed, 0);
  EXPECT_GE(crashCleanups, 20);
}

TEST_F(DurabilityTest, DamagedFilesTakeTheLoadErrorPath) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Damage> cases = {
      {"garbled header", [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.write("garbage garbage garbage", 23);
       }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
      {"garbled pages", [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         std::mt19937 rng(7);
         for (size_t at = 4096; at + 64 < fs::file_size(p); at += 1500) {
           f.seekp(static_cast<std::streamoff>(at));
           for (int i = 0; i < 64; ++i) f.put(static_cast<char>(rng()));
         }
       }},
      {"not a file but a folder", [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p / "x");
       }},
  };
  for (const Damage& d : cases) {
    const std::string folder = (sandbox_.Root() / d.name).string();
    {
      Opened o(folder);
      auto t = o.Token();
      for (int i = 0; i < 400; ++i) o.Add(t.Get(), {{kName, NameOf(i)}, {kContent, u"some text to fill pages"}});
    }
    d.apply(fs::path(folder) / "allj8.db");
    Opened o(folder);
    bool loadError = false;
    o.db->GetErrorFlag(efLoadError, &loadError);
    EXPECT_TRUE(loadError) << d.name;
    // The database still works, empty, and keeps its numbers moving up.
    auto t = o.Token();
    int32_t n = o.Add(t.Get(), {{kName, u"fresh"}});
    EXPECT_GE(n, 400) << d.name;
    EXPECT_EQ(o.Query(u"fresh").size(), 1u) << d.name;
  }
}

// A damaged number reservation file is reported and ignored: the items stay
// and the numbers go on one reservation past the store's own counter.
TEST_F(DurabilityTest, DamagedReservationFileKeepsTheItems) {
  // A number far beyond the committed counter would make every load and add
  // allocate gigabytes: it is damage too.
  const char* const cases[] = {"99999999999\n", "not a number\n", "-7\n", "", "2000000000\n"};
  for (size_t c = 0; c < std::size(cases); ++c) {
    const char* text = cases[c];
    const std::string folder = (sandbox_.Root() / ("next" + std::to_string(c))).string();
    {
      Opened o(folder);
      auto t = o.Token();
      for (int i = 0; i < 3; ++i) o.Add(t.Get(), {{kName, NameOf(i)}});
    }
    std::ofstream(fs::path(folder) / "allj8.next", std::ios::trunc) << text;
    Opened o(folder);
    bool loadError = true;
    o.db->GetErrorFlag(efLoadError, &loadError);
    EXPECT_FALSE(loadError) << text;
    EXPECT_EQ(o.Field(kName, 2), NameOf(2)) << text;
    EXPECT_EQ(LogLinesWith(o, "reservation file is damaged"), 1) << text;
    auto t = o.Token();
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"fresh"}}), 3 + 1024) << text;
  }
}

// An open marker that cannot be written is reported; the store still loads
// with its items.
TEST_F(DurabilityTest, UnwritableOpenMarkerKeepsTheItems) {
  {
    Opened o(Folder());
    auto t = o.Token();
    for (int i = 0; i < 3; ++i) o.Add(t.Get(), {{kName, NameOf(i)}});
  }
  fs::create_directories(fs::path(Folder()) / "allj8.open" / "x");
  Opened o(Folder());
  bool loadError = true;
  o.db->GetErrorFlag(efLoadError, &loadError);
  EXPECT_FALSE(loadError);
  EXPECT_EQ(o.Field(kName, 2), NameOf(2));
  EXPECT_EQ(LogLinesWith(o, "cannot be marked open"), 1);
  auto t = o.Token();
  EXPECT_EQ(o.Add(t.Get(), {{kName, u"fresh"}}), 3);
}

// A store that refuses part of an item (here a trigger on the big-text table)
// must not bring the refused item back as live on the next load.
TEST_F(DurabilityTest, ItemTheStoreRefusedStaysRefusedAfterReopen) {
  const std::string file = (fs::path(Folder()) / "allj8.db").string();
  auto exec = [&](const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  };
  {
    Opened o(Folder());
    auto t = o.Token();
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"kept"}}), 0);
  }
  exec("CREATE TRIGGER refuse BEFORE INSERT ON big BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  {
    Opened o(Folder());
    auto t = o.Token();
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"refused"}, {kContent, u"body"}}), -1);
    EXPECT_EQ(o.Add(t.Get(), {{kName, u"later"}}), 2);
  }
  exec("DROP TRIGGER refuse;");
  Opened o(Folder());
  for (auto [n, removed] : {std::pair{0, false}, {1, true}, {2, false}}) {
    bool r = !removed;
    o.db->IsRemovedOrInvalid(n, &r);
    EXPECT_EQ(r, removed) << n;
  }
  EXPECT_EQ(o.Find(ftEntireExact, u"refused", kName), (std::vector<int32_t>{}));
}

// A number reservation that cannot be saved refuses the item, leaves no
// temporary file behind, and the numbers go on from where they were.
TEST_F(DurabilityTest, ReservationThatCannotBeSavedRefusesTheItem) {
  Opened o(Folder());
  auto t = o.Token();
  plat::SetAtomicWriteFaultForTesting([](std::string_view step) { return step == "rename" ? EIO : 0; });
  EXPECT_EQ(o.Add(t.Get(), {{kName, u"unsaved"}}), -1);
  plat::SetAtomicWriteFaultForTesting(nullptr);
  for (const auto& e : fs::directory_iterator(Folder()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  EXPECT_EQ(o.Add(t.Get(), {{kName, u"saved"}}), 0);
}

// The engine runs out of memory while it takes an item in: the call answers
// an error and the process goes on (a forked child with a small address
// space, so the real allocator fails).
TEST_F(DurabilityTest, RunningOutOfMemoryInAnAddIsAnErrorResult) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#else
  const std::string folder = Folder();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 0;
    {
      Opened o(folder);
      auto t = o.Token();
      auto item = plat::MakeCom<TestItem>();
      item->stored[kName] = std::u16string(64u << 20, u'a');  // 128 MB: each copy of it fails
      std::ifstream statm("/proc/self/statm");
      size_t pages = 0;
      statm >> pages;
      const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
      const rlimit limit{room, room};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
      J8IndexAddResult r = iarKeptAll;
      try {
        if (o.db->AddToIndex(t.Get(), item.Get(), false, &r) != plat::E_OUTOFMEMORY || r != iarKeptNone) rc = 1;
      } catch (...) {
        rc = 2;  // an exception escaped the call
      }
      const rlimit open{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &open);
      if (o.Add(t.Get(), {{kName, u"after"}}) < 0) rc |= 4;
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not an out-of-memory result, 2: an exception escaped, 4: no add after";
#endif
}

// Every file of the data folder, read whole.
std::string AllBytes(const std::string& folder) {
  std::string all;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// The text of a deleted file leaves the disk with the next merge: its words,
// its name and its big text are in no file of the data folder.
TEST_F(DurabilityTest, AWordOnlyADeletedItemHeldIsInNoFileAfterTheNextMerge) {
  const std::string folder = Folder();
  Opened o(folder);
  int32_t gone = -1;
  {
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"kept report"}, {kContent, u"shared words stay"}});
    gone = o.Add(t.Get(), {{kName, u"quokkasecret report"}, {kContent, u"shared xylosecret words"}});
  }
  o.Flush();
  ASSERT_NE(AllBytes(folder).find("xylosecret"), std::string::npos) << "the test sees the store's bytes";
  {
    auto t = o.Token();
    ASSERT_EQ(o.db->RemoveFromIndex(t.Get(), gone), plat::S_OK);
  }
  // Enough commits for a merge to be due.
  for (int round = 0; round < 9; ++round) {
    {
      auto t = o.Token();
      o.Add(t.Get(), {{kName, Utf8ToWide("filler " + std::to_string(round))}});
    }
    o.Flush();
  }
  bool started = false, finished = false;
  o.db->MaybeStartMerge(&started);
  ASSERT_TRUE(started);
  for (int i = 0; i < 1000 && !finished; ++i) {
    bool done = true;
    o.db->MergeIdle(&done, &finished);
  }
  ASSERT_TRUE(finished);
  const std::string bytes = AllBytes(folder);
  for (const char* word : {"xylosecret", "quokkasecret"}) EXPECT_EQ(bytes.find(word), std::string::npos) << word;
  EXPECT_NE(bytes.find("kept"), std::string::npos);
  EXPECT_EQ(o.Query(u"shared").size(), 1u);
  EXPECT_TRUE(o.Query(u"xylosecret").empty());
}

// Removed items' texts leave the disk within a bounded time of the removal
// even when too few commits came for a merge: after two minutes of waiting a
// merge is due for them, and the store's size follows the live items.
TEST_F(DurabilityTest, RemovedTextsArePurgedWithinMinutesWithoutManyCommits) {
  j8::testing::FakeClock clock(1135425600000);
  const std::string folder = Folder();
  Opened o(folder);
  std::vector<int32_t> gone;
  {
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"kept"}, {kContent, u"steady words"}});
    for (int i = 0; i < 50; ++i)
      gone.push_back(o.Add(t.Get(), {{kName, Utf8ToWide("churn" + std::to_string(i))},
                                     {kContent, Utf8ToWide("wombatsecret " + std::string(2000, 'q'))}}));
  }
  o.Flush();
  {
    auto t = o.Token();
    for (int32_t n : gone) o.db->RemoveFromIndex(t.Get(), n);
  }
  o.Flush();
  bool started = true;
  o.db->MaybeStartMerge(&started);
  EXPECT_FALSE(started) << "too soon and too few commits";
  clock.Advance(119000);
  o.db->MaybeStartMerge(&started);
  EXPECT_FALSE(started);
  clock.Advance(1000);
  o.db->MaybeStartMerge(&started);
  ASSERT_TRUE(started);
  bool finished = false;
  for (int i = 0; i < 1000 && !finished; ++i) {
    bool done = true;
    o.db->MergeIdle(&done, &finished);
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(AllBytes(folder).find("wombatsecret"), std::string::npos);
  EXPECT_EQ(o.Query(u"steady").size(), 1u);
  // Nothing waits now: no merge is due however long it is.
  clock.Advance(600000);
  o.db->MaybeStartMerge(&started);
  EXPECT_FALSE(started);
}

// Churn: files come and go over many commits and merges, so rows move between
// pages as the store's b-trees split and join. A page keeps, in its unused
// gap, bytes of rows that were moved off it; once those rows are deleted their
// words must still be in no byte of the data folder after the merge.
TEST_F(DurabilityTest, TextsOfFilesDeletedUnderChurnLeaveNoByteBehind) {
  const std::string folder = Folder();
  Opened o(folder);
  std::mt19937 rng(29);
  std::vector<std::pair<int32_t, std::string>> live;
  std::vector<std::string> deleted;
  auto merge = [&] {
    bool started = false, finished = false;
    o.db->MaybeStartMerge(&started);
    for (int i = 0; i < 1000 && started && !finished; ++i) {
      bool done = true;
      o.db->MergeIdle(&done, &finished);
    }
  };
  int serial = 0;
  for (int round = 0; round < 40; ++round) {
    {
      auto t = o.Token();
      for (int i = 0; i < 60; ++i) {
        const std::string word = "churnword" + std::to_string(serial++) + "x";
        live.emplace_back(o.Add(t.Get(), {{kName, Utf8ToWide(word + " file")},
                                          {kContent, Utf8ToWide(word + " body " + std::string(rng() % 300, 'k'))}}),
                          word);
      }
      std::shuffle(live.begin(), live.end(), rng);
      for (int i = 0; i < 45; ++i) {
        ASSERT_EQ(o.db->RemoveFromIndex(t.Get(), live.back().first), plat::S_OK);
        deleted.push_back(live.back().second);
        live.pop_back();
      }
    }
    o.Flush();
    merge();
  }
  // A last merge is due for the last deletes however few commits came.
  for (int i = 0; i < 9; ++i) {
    {
      auto t = o.Token();
      o.Add(t.Get(), {{kName, Utf8ToWide("filler " + std::to_string(i))}});
    }
    o.Flush();
  }
  merge();
  const std::string bytes = AllBytes(folder);
  std::vector<std::string> left;
  for (const std::string& w : deleted)
    if (bytes.find(w) != std::string::npos) left.push_back(w);
  EXPECT_TRUE(left.empty()) << left.size() << " of " << deleted.size() << " deleted words still on disk, first "
                            << (left.empty() ? "" : left.front());
  for (const auto& [n, w] : live) EXPECT_NE(bytes.find(w), std::string::npos) << "the test sees the live words";
}

// A whole rewrite holds searches up, so it waits while the person uses the
// machine and comes with the first merge once they have left it alone.
TEST_F(DurabilityTest, AWholeRewriteWaitsUntilThePersonIsAway) {
  Opened o(Folder());
  auto mergeAfterDeletes = [&] {
    std::vector<int32_t> doomed;
    {
      auto t = o.Token();
      for (int i = 0; i < 20; ++i) doomed.push_back(o.Add(t.Get(), {{kName, u"doomed file"}}));
    }
    o.Flush();
    {
      auto t = o.Token();
      for (int32_t n : doomed) EXPECT_EQ(o.db->RemoveFromIndex(t.Get(), n), plat::S_OK);
    }
    for (int i = 0; i < 9; ++i) {
      {
        auto t = o.Token();
        o.Add(t.Get(), {{kName, u"filler"}});
      }
      o.Flush();
    }
    bool started = false, finished = false;
    o.db->MaybeStartMerge(&started);
    for (int i = 0; i < 1000 && started && !finished; ++i) {
      bool done = true;
      o.db->MergeIdle(&done, &finished);
    }
    return started && finished;
  };
  auto rewrites = [&] {
    int n = 0;
    for (const std::string& line : o.log->Lines()) n += line.find("rewritten whole") != std::string::npos;
    return n;
  };
  o.log->SetIdleMillis(20 * 1000);
  ASSERT_TRUE(mergeAfterDeletes());
  EXPECT_EQ(rewrites(), 0) << "the person is at the machine";
  o.log->SetIdleMillis(10 * 60 * 1000);
  ASSERT_TRUE(mergeAfterDeletes());
  EXPECT_EQ(rewrites(), 1) << "the person has been away for ten minutes";
}

// Rewriting the store whole after a purge is bounded: a small store is
// rewritten each time, a big one only once a period has passed since its last
// rewrite, which the store keeps across a reopen.
TEST_F(DurabilityTest, ABigStoreIsRewrittenOnlyOncePerPeriod) {
  j8::testing::FakeClock clock(1135425600000);
  EngineShared shared;
  constexpr int64_t kDay = 86400000;
  auto open = [&] {
    auto store = std::make_unique<Store>(shared, 1, Utf8ToWide(Folder()), u"t");
    store->Open("schema");
    return store;
  };
  auto store = open();
  store->EnsureTxn();
  for (uint32_t n = 0; n < 50; ++n) store->PutBig(n, 5, 0, 0, std::string(2000, 'w'));
  store->Commit();
  EXPECT_TRUE(store->RewriteDue(int64_t{1} << 20, kDay)) << "small";
  EXPECT_TRUE(store->RewriteDue(4096, kDay)) << "big, never rewritten";
  store->Rewrite();
  EXPECT_FALSE(store->RewriteDue(4096, kDay));
  EXPECT_TRUE(store->RewriteDue(int64_t{1} << 20, kDay)) << "a small one always";
  store->Close(true, [] {});
  store = open();
  clock.Advance(kDay - 1);
  EXPECT_FALSE(store->RewriteDue(4096, kDay)) << "the last rewrite is kept";
  clock.Advance(1);
  EXPECT_TRUE(store->RewriteDue(4096, kDay));
  store->Rewrite();
  clock.Advance(-kDay);
  EXPECT_TRUE(store->RewriteDue(4096, kDay)) << "the clock was set back";
  store->Close(true, [] {});
}

// A disk that fills costs the work since the last commit, never the index:
// each refused step says so (STG_E_MEDIUMFULL; E_ABORT for work whose
// transaction the full disk took with it), no commit error is flagged (that
// erases the index), and once the work is dropped and space is back the
// committed items are all there and new work is kept.
TEST_F(DurabilityTest, AFullDiskCostsTheUncommittedWorkNotTheIndex) {
  j8::testing::FakeClock clock(1135425600000);
  j8::testing::FullDiskVfs disk;
  const std::string folder = Folder();
  auto opened = std::make_unique<Opened>(folder);
  Opened& o = *opened;
  {
    auto t = o.Token();
    for (int i = 0; i < 20; ++i) o.Add(t.Get(), {{kName, Utf8ToWide("kept" + std::to_string(i))}, {kContent, u"steady"}});
  }
  o.Flush();
  int32_t open = -1;
  auto add = [&](size_t contentChars, bool more = false) {
    auto t = o.Token();
    auto it = plat::MakeCom<TestItem>();
    it->stored = {{kName, u"lostword"}, {kContent, std::u16string(contentChars, u'z')}};
    J8IndexAddResult r = iarKeptNone;
    const HRESULT hr = o.db->AddToIndex(t.Get(), it.Get(), more, &r);
    if (more) o.db->LastItemNum(&open);
    return hr;
  };
  auto addMore = [&] {
    auto t = o.Token();
    J8IndexAddResult r = iarKeptNone;
    return o.db->AddMoreToIndexByRef(t.Get(), open, u"more words", kContent, true, &r);
  };
  auto run = [&](auto step) {
    HRESULT hr = plat::S_OK;
    bool finished = false;
    for (int i = 0; i < 1000 && !finished && hr == plat::S_OK; ++i) {
      bool done = true;
      hr = step(&done, &finished);
    }
    return hr;
  };
  auto flush = [&] {
    bool started = false;
    o.db->MaybeStartFlush(&started);
    EXPECT_TRUE(started);
    return run([&](bool* d, bool* f) { return o.db->FlushIdle(d, f); });
  };
  auto merge = [&] {
    {
      auto t = o.Token();
      EXPECT_EQ(o.db->RemoveFromIndex(t.Get(), 3), plat::S_OK);
    }
    bool started = false;
    o.db->MaybeStartMerge(&started);
    clock.Advance(120000);
    o.db->MaybeStartMerge(&started);
    EXPECT_TRUE(started);
    return run([&](bool* d, bool* f) { return o.db->MergeIdle(d, f); });
  };
  // What the scanners do on such an answer: drop the work, and load again
  // once there is space; then the disk fills again.
  auto drop = [&] {
    EXPECT_EQ(o.db->HandleScanError(true), plat::S_OK);
    disk.SetFull(false);
    o.Load();
    EXPECT_EQ(o.Query(u"steady").size(), 20u);
    EXPECT_TRUE(o.Query(u"lostword").empty());
    disk.SetFull(true);
  };
  const HRESULT kFull = plat::STG_E_MEDIUMFULL, kAbort = plat::E_ABORT;
  disk.SetFull(true);
  // Work that stays in memory is refused at its commit.
  EXPECT_EQ(add(10), plat::S_OK);
  EXPECT_EQ(add(10, true), plat::S_OK);
  EXPECT_EQ(flush(), kFull);
  drop();
  // An add the disk refused takes the transaction with it: what follows in
  // it is refused too, up to the commit.
  EXPECT_EQ(add(10, true), plat::S_OK);
  EXPECT_EQ(add(3 << 20), kFull) << "a text that must reach the disk";
  EXPECT_EQ(add(10), kAbort);
  EXPECT_EQ(addMore(), kAbort);
  EXPECT_EQ(flush(), kAbort);
  drop();
  EXPECT_EQ(merge(), kFull);
  drop();
  EXPECT_GT(disk.Refused(), 0);
  bool commitError = true;
  o.db->GetErrorFlag(efCommitError, &commitError);
  EXPECT_FALSE(commitError);

  disk.SetFull(false);
  EXPECT_EQ(add(10), plat::S_OK);
  EXPECT_EQ(flush(), plat::S_OK);
  opened.reset();
  Opened again(folder);
  EXPECT_EQ(again.Query(u"steady").size(), 20u);
  EXPECT_EQ(again.Query(u"lostword").size(), 1u);
  EXPECT_EQ(LogLinesWith(again, "erased"), 0);
}

}  // namespace
}  // namespace j8::engine::test
