#include "ui/main/web_tab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "services/settings_admin_ini.h"
#include "services/settings_safe_ini.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"
#include "web/downloads.h"

namespace j8 {
namespace {

class WebTabTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SetDownloadTrustFileForTesting(server_.CaFile());
    AppSettings = std::make_unique<TAdminIni>((sandbox_.Root() / "state.ini").string());
    AppSettings->WriteString("General", "WebSearchServer", server_.BaseUrl());
    ResetSearchEngineForTesting();
    std::ifstream in("../web/testdata/results_page.html", std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    page_ = page.str();
    ASSERT_FALSE(page_.empty());
  }
  void TearDown() override {
    tab_.reset();
    ResetSearchEngineForTesting();
    AppSettings.reset();
    SetDownloadTrustFileForTesting("");
  }

  // Runs what the fetch threads posted until `done` holds (or 20 s pass).
  template <typename F>
  bool Pump(F done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(posted_lock_);
        now.swap(posted_);
      }
      for (auto& f : now) f();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  void MakeTab() {
    tab_ = std::make_unique<TWebTab>(TWebTab::THooks{[this](std::function<void()> f) {
                                                       std::lock_guard lock(posted_lock_);
                                                       posted_.push_back(std::move(f));
                                                       ++posts_;
                                                     },
                                                     [this](bool new_search) {
                                                       ++arrivals_;
                                                       last_new_search_ = new_search;
                                                     },
                                                     (sandbox_.Root() / "Searches.ini").string()});
  }

  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
  std::string page_;
  std::mutex posted_lock_;
  std::deque<std::function<void()>> posted_;
  std::atomic<int> posts_{0};
  int arrivals_ = 0;
  bool last_new_search_ = false;
  std::unique_ptr<TWebTab> tab_;
};

TEST_F(WebTabTest, AQueryFetchesInTheBackgroundAndListsTheRows) {
  server_.SetRoute("/search", {200, page_});
  MakeTab();
  std::vector<std::string> recent;
  ASSERT_TRUE(tab_->Run("desktop search", &recent));
  EXPECT_TRUE(tab_->Pending());  // Run returned before the page came
  EXPECT_EQ(recent, std::vector<std::string>{"desktop search"});
  EXPECT_FALSE(tab_->Run("desktop search"));  // the same query again: nothing
  ASSERT_TRUE(Pump([&] { return arrivals_ == 1; }));
  EXPECT_FALSE(tab_->Pending());
  EXPECT_EQ(tab_->Error(), "");
  ASSERT_EQ(tab_->Results().size(), 12u);
  EXPECT_EQ(tab_->RowText(2), "Foo Bar &amp; Co  -  www.example.org/a  -  Sum x");
  EXPECT_EQ(tab_->RowText(12), "");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/search?num=30&hl=en&lr=&ie=UTF8&oe=UTF8&q=desktop+search");

  // A second query goes to the top of the recent searches.
  ASSERT_TRUE(tab_->Run("other", &recent));
  EXPECT_EQ(recent, (std::vector<std::string>{"other", "desktop search"}));
  ASSERT_TRUE(Pump([&] { return arrivals_ == 2; }));
  TSafeIni file((sandbox_.Root() / "Searches.ini").string());
  EXPECT_EQ(file.ReadString("Searches", "1", ""), "other");
}

// A results page of ordinary results whose next-page link names `next`.
std::string ResultsPage(const std::vector<std::string>& titles, const std::string& next) {
  std::string page = "<html><body>";
  for (const std::string& t : titles)
    page += "<p class=g><a href=http://www.example.net/" + t + ">" + t + "</a><br><font size=-1>About " + t +
            "<br><span class=a>x</span>\n";
  return page + "<p><table><tr><td nowrap><a href=" + next + "><img src=/nav_next.gif></a></td></tr></body></html>";
}

TEST_F(WebTabTest, TheNextPageIsAppendedToTheRowsOnceEachAndAFailedOneCanBeTriedAgain) {
  server_.SetRoute("/search", {200, page_});  // its next page: /search?q=foo&amp;start=10
  server_.SetRoute("/search?q=foo&start=10", {200, ResultsPage({"two", "three"}, "/search?q=foo&start=20")});
  server_.SetRoute("/search?q=foo&start=20", {503, "busy"});
  MakeTab();
  EXPECT_FALSE(tab_->FetchNextPage());  // no rows yet
  ASSERT_TRUE(tab_->Run("desktop search"));
  EXPECT_FALSE(tab_->FetchNextPage());  // the first page is on its way
  ASSERT_TRUE(Pump([&] { return arrivals_ == 1; }));
  EXPECT_TRUE(last_new_search_);
  ASSERT_EQ(tab_->Results().size(), 12u);
  tab_->SetRowLoad(0, 2, 100);
  const std::string size0 = tab_->Results()[0].SizeText;

  ASSERT_TRUE(tab_->FetchNextPage());
  EXPECT_TRUE(tab_->NextPagePending());
  EXPECT_FALSE(tab_->FetchNextPage());  // one page at a time
  ASSERT_TRUE(Pump([&] { return arrivals_ == 2; }));
  EXPECT_FALSE(last_new_search_);
  ASSERT_EQ(tab_->Results().size(), 14u);
  EXPECT_EQ(tab_->RowText(12), "two  -  www.example.net/two  -  About two");
  EXPECT_EQ(tab_->RowText(13), "three  -  www.example.net/three  -  About three");
  // The rows shown keep their records and load states.
  EXPECT_EQ(tab_->Results()[0].SizeText, size0);
  EXPECT_EQ(tab_->RowLoad(0).Status, 2);
  EXPECT_EQ(tab_->RowLoad(13).Status, 0);
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(server_.Requests()[1].target, "/search?q=foo&start=10");

  // The third page fails: the rows stay, the reason is told, and the page
  // can be asked for again.
  ASSERT_TRUE(tab_->FetchNextPage());
  ASSERT_TRUE(Pump([&] { return arrivals_ == 3; }));
  EXPECT_EQ(tab_->Error(), "status 503");
  EXPECT_EQ(tab_->Results().size(), 14u);
  // It names the second page as its next: the chain ends there.
  server_.SetRoute("/search?q=foo&start=20", {200, ResultsPage({"four"}, "/search?q=foo&amp;start=10")});
  ASSERT_TRUE(tab_->FetchNextPage());
  ASSERT_TRUE(Pump([&] { return arrivals_ == 4; }));
  EXPECT_EQ(tab_->Error(), "");
  ASSERT_EQ(tab_->Results().size(), 15u);
  EXPECT_EQ(tab_->Results()[14].Title, "four");
  EXPECT_FALSE(tab_->FetchNextPage());

  // A new query starts from its own first page.
  ASSERT_TRUE(tab_->Run("other"));
  ASSERT_TRUE(Pump([&] { return arrivals_ == 5; }));
  EXPECT_TRUE(last_new_search_);
  EXPECT_EQ(tab_->Results().size(), 12u);
  EXPECT_TRUE(tab_->FetchNextPage());
  ASSERT_TRUE(Pump([&] { return arrivals_ == 6; }));
  EXPECT_EQ(tab_->Results().size(), 14u);
}

TEST_F(WebTabTest, AFailedPageSaysWhyAndALatePageOfAGoneTabIsDropped) {
  server_.SetRoute("/search", {503, "busy"});
  MakeTab();
  ASSERT_TRUE(tab_->Run("x"));
  ASSERT_TRUE(Pump([&] { return arrivals_ == 1; }));
  EXPECT_EQ(tab_->Error(), "status 503");
  EXPECT_TRUE(tab_->Results().empty());

  // The tab is left while its page is on the way: the page is not shown.
  server_.SetRoute("/search", {200, page_});
  ASSERT_TRUE(tab_->Run("y"));
  tab_->Release();
  ASSERT_TRUE(Pump([&] { return posts_ == 2; }));
  EXPECT_EQ(arrivals_, 1);
  EXPECT_TRUE(tab_->Results().empty());

  // The tab is gone before its fetch ends: nothing runs after it.
  ASSERT_TRUE(tab_->Run("z"));
  tab_.reset();
  ASSERT_TRUE(Pump([&] { return server_.Requests().size() == 3; }));
  Pump([] { return true; });
  EXPECT_EQ(arrivals_, 1);
}

}  // namespace
}  // namespace j8
