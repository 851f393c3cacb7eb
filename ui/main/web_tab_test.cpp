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
                                                     [this] { ++arrivals_; },
                                                     (sandbox_.Root() / "Searches.ini").string()});
  }

  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
  std::string page_;
  std::mutex posted_lock_;
  std::deque<std::function<void()>> posted_;
  std::atomic<int> posts_{0};
  int arrivals_ = 0;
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
