// The table-tab reader against the real engine: a file tab reads its rows
// once and then only what was appended; a data server's inserts, updates and
// deletes reach the tab's database and survive a dropped connection; the
// history scanner and the recovery files.
#include "scan/tab_data.h"


#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "index/engine_test_support.h"
#include "scan/loopback_listener.h"
#include "scan/scanner_host.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs what the reader posts to the user-interface thread when asked.
class QueueHost : public TDefaultScanHost {
 public:
  // Only stores the procedure. Nothing posted takes effect until the test calls Pump, so a test
  // decides when the source opens and when positions are written.
  void RunOnUiThread(std::function<void()> proc) override {
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back(std::move(proc));
  }
  void Pump() {
    std::vector<std::function<void()>> q;
    {
      std::lock_guard<std::mutex> g(mu_);
      // The queue is swapped out and run without the mutex, so a procedure that posts another does
      // not deadlock; the new one waits for the next Pump.
      q.swap(queue_);
    }
    for (auto& f : q) f();
  }
  int Setting(int32_t tab, const std::string& key) {
    // The default of -1 tells a key that was never written from a stored 0.
    return ReadSettingInt(Settings(), TabScanSection(tab), key, -1);
  }

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
};

std::vector<TGenericFieldInfo> StringFields(int n) {
  std::vector<TGenericFieldInfo> f;
  for (int i = 0; i < n; ++i) f.push_back({std::to_string(i), fdtString, false, true});
  // One field more than the text columns, so Open(id, 2) makes a database of three fields.
  f.push_back({"cols", fdtOther, true, false});
  return f;
}

class TabDataTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(DataFolder());
    SetScanHost(&host_);
  }
  void TearDown() override {
    // The host is a member of the fixture, so it is taken out of use before the fixture goes away.
    SetScanHost(nullptr);
    EngineTest::TearDown();
  }
  std::unique_ptr<TGenericDatabase> Open(int32_t id, int cols) {
    auto db = std::make_unique<TGenericDatabase>(id, "Orders", StringFields(cols), DataFolder());
    db->LoadNow();
    return db;
  }
  // The texts of `field` of every live item, sorted.
  std::vector<std::string> Values(TDatabase& db, int field, const std::string& term = "") {
    // The lock is held until the texts are copied, so the item list and the fields belong to the
    // same state of the database.
    DBAccessLockHold hold;
    std::vector<std::string> out;
    auto r = db.FindItems(ftContainsPrefix, term, -1);
    auto list = r ? r->GetItemList(nullptr) : nullptr;
    for (int32_t i = 0; list && i < list->Count(); ++i) out.push_back(db.GetFieldString(field, list->Item(i)));
    // An update adds a new item and removes the old one, which changes the order; sorting keeps
    // the expected lists independent of that.
    std::sort(out.begin(), out.end());
    return out;
  }
  // One scan: open, read until the end (or the deadline), close.
  bool Scan(TTabData& data) {
    if (!data.RequestOpen()) return false;
    // This Pump runs OpenDataSource; without it ReadRows would find no source and the loop would
    // run to its deadline.
    host_.Pump();
    const auto end = Clock::now() + std::chrono::seconds(30);
    bool finished = false;
    while (!finished && Clock::now() < end) {
      bool done = true;
      finished = data.ReadRows(nullptr, done);
    }
    data.CloseDataSource();
    // The close only posts the position, so this Pump is what makes it readable through Setting.
    host_.Pump();
    return finished;
  }
  QueueHost host_;
};

TEST_F(TabDataTest, FileTabReadsItsRowsOnceAndThenOnlyWhatWasAppended) {
  auto db = Open(1001, 2);
  const std::string file = DataFolder() + "/orders.table";
  { std::ofstream(file, std::ios::binary) << "id\tname\r\n1\tAlpha\r\n2\tBeta\textra\r\n3\r\n"; }
  TTabData data({1001, 1001, file, false, "", "", 0, 2});
  ASSERT_TRUE(Scan(data));
  EXPECT_EQ(Values(*db, 1), (std::vector<std::string>{"", "Alpha", "Beta"})) << "header skipped, surplus dropped";
  EXPECT_EQ(Values(*db, 0, "3"), (std::vector<std::string>{"3"}));
  // 35 bytes: 9 for the header, 9 for the first row, 14 for the second with its surplus field, and
  // 3 for the last, which has no name.
  const int size = static_cast<int>(fs::file_size(file));
  EXPECT_EQ(host_.Setting(1001, "byte"), size);
  // Written because the pass reached the end of the file; the close that follows stores "byte"
  // again but leaves this key alone.
  EXPECT_EQ(host_.Setting(1001, "lastGoodByte"), size);
  // The id comes from column 0 of the last row.
  EXPECT_EQ(host_.Setting(1001, "lastId"), 3);
  EXPECT_GT(host_.Setting(1001, "year"), 2000);

  // Unchanged: nothing is read. Appended: only the new row.
  ASSERT_TRUE(Scan(data));
  // The stored position equals the size, so no source is opened, and the scan still counts as
  // finished.
  EXPECT_EQ(Values(*db, 0).size(), 3u);
  { std::ofstream(file, std::ios::binary | std::ios::app) << "4\tGamma\r\n"; }
  ASSERT_TRUE(Scan(data));
  // Reading resumed at byte 35. The header is skipped only at position 0, so the appended line is
  // taken as a row.
  EXPECT_EQ(Values(*db, 1), (std::vector<std::string>{"", "Alpha", "Beta", "Gamma"}));

  // A missing file gives nothing to open.
  TTabData missing({1001, 1001, DataFolder() + "/none.table", false, "", "", 0, 2});
  // The file is checked before anything is posted, so no Pump is needed.
  EXPECT_FALSE(missing.RequestOpen());
}

TEST_F(TabDataTest, ServerRowsSurviveADroppedConnectionAndTheReaderReconnects) {
  auto db = Open(1002, 2);
  Listener server;
  std::atomic<uint32_t> now{1000};
  auto data = std::make_shared<TTabData>(TTabSourceInfo{1002, 1002, "", true, "127.0.0.1", server.Port(), 0, 2});
  // Must be set before the Pump below, because OpenDataSource hands the clock to the socket when
  // it creates it.
  data->SocketClock = [&] { return now.load(); };
  std::atomic<int> waits{0};
  data->OnWait = [&](int32_t) { ++waits; };
  std::string first, second;
  std::thread peer([&] {
    int fd = server.Accept(30000);
    if (fd < 0) return;
    first = ReadConnectLine(fd);
    // Rows 1 to 5 are expected to be applied. Row 6 carries a byte that is not valid UTF-8, and
    // row 7 is cut off without a line end; neither may reach the database.
    SendAll(fd, "OK:hello\ninsert\t1\tid\t7\tname\tAnna\ninsert\t2\tid\t8\tname\tBo\n"
                "update\t3\tid\t7\tname\tAnn\ndelete\t4\tid\t8\n"
                "insert\t5\tid\t9\tname\tGr\xc3\xbc\xc3\x9f" "e\ninsert\t6\tid\t10\tname\t\xff\n"
                "insert\t7\tid\t11\tname\tcut off mid-li");
    ::close(fd);
    // The second connection is the reader's own reconnect; the test does nothing to start it but
    // let its clock run.
    fd = server.Accept(30000);
    if (fd < 0) return;
    second = ReadConnectLine(fd);
    // One more row and then "wait", which is what makes ReadRows return true.
    SendAll(fd, "insert\t8\tid\t12\tname\tCleo\nwait\n");
    ReadConnectLine(fd);  // until the reader closes
    ::close(fd);
  });
  ASSERT_TRUE(data->RequestOpen());
  host_.Pump();
  const auto end = Clock::now() + std::chrono::seconds(60);
  bool finished = false;
  while (!finished && Clock::now() < end) {
    bool done = true;
    finished = data->ReadRows(nullptr, done);
    // Each round adds half a second to the reader's clock but sleeps only a millisecond, so a
    // reconnect pause of 10 seconds would take 20 rounds.
    now += 500;  // the pauses pass on the reader's clock
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(finished) << "the server's wait ends the scan";
  data->CloseDataSource();
  // Runs the posted OnWait call as well as the position write, so both are checked only after it.
  host_.Pump();
  peer.join();
  // The two zeros are the position and the last id of a tab that has nothing stored yet.
  EXPECT_EQ(first, "2\t0\t0\t\n");
  // Position 5 and id 9 belong to the last row applied before the drop, so the server can go on
  // from there.
  EXPECT_EQ(second, "2\t5\t9\t\n") << "the reconnect announces the last row kept";
  EXPECT_EQ(waits, 1);
  // Row 3 replaced "Anna" by "Ann", row 4 deleted "Bo", and the rows with ids 10 and 11 are
  // absent.
  EXPECT_EQ(Values(*db, 1), (std::vector<std::string>{"Ann", "Cleo", "Gr\xc3\xbc\xc3\x9f" "e"}));
  EXPECT_EQ(host_.Setting(1002, "byte"), 8) << "the position of the last row applied";
  EXPECT_EQ(host_.Setting(1002, "lastId"), 12);
}

TEST_F(TabDataTest, HistoryPagesRecoveryAndTheUnscannedFile) {
  auto db = std::make_unique<THistoryDatabase>(DataFolder());
  db->LoadNow();
  // The queue is shared by the whole process, so pages left by another test would upset the counts
  // below.
  PendingHistory().Clear();
  THistoryRecord page{45000.75, "https://a.example/x", "Line\tone\r\ntwo", 1234, "term", "body\ttext"};
  ASSERT_TRUE(AddHistoryPage(page, true));
  EXPECT_FALSE(AddHistoryPage(page, false)) << "history indexing off queues nothing";

  // The pending pages go to "history-unscanned.dat" and come back.
  const std::string unscanned = DataFolder() + "/history-unscanned.dat";
  ASSERT_TRUE(PendingHistory().Save(unscanned));
  PendingHistory().Clear();
  EXPECT_EQ(PendingHistory().Load(unscanned), 1);
  // Loading uses the file up, so the same pages cannot be queued a second time from it.
  EXPECT_FALSE(fs::exists(unscanned));
  ASSERT_EQ(PendingHistory().Count(), 1u);
  // The tab, the carriage return and the line feed each become one space, hence the two spaces
  // before "two". Raw ones would break the tab-separated recovery line.
  EXPECT_EQ(PendingHistory().Front()->Title, "Line one  two");

  // The scanner's slices add the page and write its recovery line.
  {
    // The slices run under the scanner's thread role, which ends with this block.
    ScopedThreadRole role(ThreadRole::Scanner);
    THistoryScanner scanner;
    bool done = true;
    // Several rounds are allowed because a slice without a write token, or a first try the engine
    // refuses, leaves the page in the queue.
    for (int i = 0; i < 5 && PendingHistory().Count(); ++i) scanner.OnScanIdle(done);
  }
  EXPECT_EQ(PendingHistory().Count(), 0u);
  EXPECT_EQ(Values(*db, 1, "a.example"), (std::vector<std::string>{"https://a.example/x"}));
  EXPECT_EQ(Values(*db, 2, "two").size(), 1u);
  std::ifstream in(GetRecoveryFileName(*db), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line holds five texts; the page's body is indexed but not written to the recovery file.
  EXPECT_EQ(text, std::string(kRecoveryHeader) + "\r\n45000.75\thttps://a.example/x\tLine one  two\t1234\tterm\r\n");

  // A lost index is filled again from the recovery file.
  db.reset();
  ReleaseEngine();
  std::string why;
  ASSERT_TRUE(LoadEngineFrom(ProgramFolder(), &why)) << why;
  const std::string again = DataFolder() + "/again";
  fs::create_directories(again);
  // The new folder gets nothing but the recovery file, so the database opened there starts empty
  // and the replay is allowed.
  fs::copy_file(DataFolder() + "/historyrecovery.dat", again + "/historyrecovery.dat");
  db = std::make_unique<THistoryDatabase>(again);
  db->LoadNow();
  // Six texts are asked for and the line has five, so the body comes back empty.
  EXPECT_EQ(ReplayRecoveryFile(*db, 6), 1);
  EXPECT_EQ(Values(*db, 4), (std::vector<std::string>{"term"}));
  EXPECT_EQ(ReplayRecoveryFile(*db, 6), 0) << "a database with items is left alone";
}

TEST_F(TabDataTest, FavouritesAddUpdateRemoveKeepTheRecoveryFileInStep) {
  auto db = std::make_unique<TFavoritesDatabase>(DataFolder());
  db->LoadNow();
  const std::string file = GetRecoveryFileName(*db);
  const int32_t a = AddFavoriteItem("http://a.example/", "38000.5", "T");
  const int32_t b = AddFavoriteItem("http://b.example/", "38001", "Other T");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Reads the file afresh on each call, so each check sees what was on disk after the step before
  // it.
  auto text = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string header = std::string(kRecoveryHeader) + "\r\n";
  EXPECT_EQ(text(), header + "http://a.example/\t38000.5\tT\r\nhttp://b.example/\t38001\tOther T\r\n");

  // Refreshing the shown favourite re-files it under a new number, which
  // the windows are told.
  std::vector<std::pair<int32_t, int32_t>> renumbered;
  SetFavoriteRenumberedHook([&](int32_t o, int32_t n) { renumbered.emplace_back(o, n); });
  // An address on another host does not refresh the favourite and gives 0; the next call, with a
  // page on the same host, gives 1.
  EXPECT_EQ(RefreshFavorites(a, "http://elsewhere.example/", "39000"), 0);
  EXPECT_EQ(RefreshFavorites(a, "http://a.example/page", "39000"), 1);
  // The hook refers to a local vector, so it is removed before the test ends.
  SetFavoriteRenumberedHook(nullptr);
  ASSERT_EQ(renumbered.size(), 1u);
  EXPECT_EQ(renumbered[0].first, a);
  // The refreshed favourite is added anew, after b, so its number is higher than both old ones.
  EXPECT_GT(renumbered[0].second, b);
  EXPECT_EQ(Values(*db, 1), (std::vector<std::string>{"38001", "39000"}));
  // The line of the refreshed favourite moves to the end with the new date. Its stored address
  // stays the original one, not the page that was visited.
  EXPECT_EQ(text(), header + "http://b.example/\t38001\tOther T\r\nhttp://a.example/\t39000\tT\r\n");

  // Removing one takes exactly its line, not the line that contains it.
  RemoveFavoriteItem(b);
  EXPECT_EQ(text(), header + "http://a.example/\t39000\tT\r\n");
  EXPECT_EQ(Values(*db, 0), (std::vector<std::string>{"http://a.example/"}));
  // The text is the start of an existing line, so a comparison by prefix would wrongly remove it.
  EXPECT_FALSE(RemoveRecoveryRow(file, "http://a.example/")) << "only a whole line matches";
}

}  // namespace
}  // namespace j8::test
