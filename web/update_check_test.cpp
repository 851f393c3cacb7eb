/*
 * Tests the update checker with a simulated window: the fixture's host records questions, offers,
 * closes and shown pages, and its clock is a plain variable the tests move by hand. Most tests
 * play the download thread themselves by writing an answer into the shared state between two
 * CheckStep calls. One test runs the whole path with a fixture server, a signed file and a real
 * download thread, whose callbacks wait in a queue until PumpUntil runs them on the test's thread.
 * Signatures come from key pairs made on the spot.
 */
#include "web/update_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/identity.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"
#include "web/signature.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// An Ed25519 key pair of the test's own, standing in for the publisher's.
class TestPublisher {
 public:
  TestPublisher() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestPublisher() { EVP_PKEY_free(key_); }
  std::string PublicHex() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    std::string hex;
    // Writes the high half of the byte first, so 0xf5 becomes "f5" and the 32 bytes give the 64
    // digits that the PublisherKey setting expects.
    for (unsigned char c : raw) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex;
  }
  // Writes `content` signed into `path`.
  void WriteSigned(const fs::path& path, const std::string& content) const {
    // The unnamed stream closes here, so SignedDigestOfFile on the next line reads the complete
    // content.
    std::ofstream(path, std::ios::binary) << content;
    const std::string message = SignedDigestOfFile(path.string(), static_cast<long long>(content.size()));
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    // Appends the trailer of 8 + 64 = 72 bytes. It has to come after the digest, which covers the
    // content alone.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // The length is given because the magic ends in NUL bytes.
    out.write("J8SIG\x01\0\0", 8);
    out.write(reinterpret_cast<char*>(sig), 64);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Holds the host's recorders and the state that a checker shares. A checker receives its own copy
// of `host_`, so a host function has to be set before the checker is constructed to have any
// effect on it.
class UpdateCheckTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    // Keeps the tests' values away from those of the product; TearDown switches the name back.
    SetRegKeyName(kTestRegKeyName);
    SetDataPath((sandbox_.Root() / "data").string());
    fs::create_directories(DataPath);
    host_.now = [this] { return now_; };
    host_.minimised = [this] { return minimised_; };
    host_.run_on_ui = [this](std::function<void()> f) {
      // Called from the download thread, while PumpUntil empties the queue on the test's thread.
      std::lock_guard lock(ui_lock_);
      ui_queue_.push_back(std::move(f));
    };
    // Nothing is sent: the question is noted with its time, and the test supplies the answer
    // through SetAnswer.
    host_.start_query = [this](const std::string& url, const std::string& data) {
      queries_.push_back({url, data, now_});
    };
    host_.post_download_new = [this] { ++download_new_; };
    host_.offer_upgrade = [this] { return offer_answer_; };
    host_.post_close = [this] { ++closes_; };
    host_.quit = [this] { ++quits_; };
    host_.show_page = [this](const std::string& c, const std::string& t, const std::string& page) {
      // The page is read during the call, because MessageStep deletes its temporary file right
      // afterwards.
      std::ifstream in(page);
      shown_.push_back(c + "|" + t + "|" + std::string(std::istreambuf_iterator<char>(in), {}));
    };
  }
  void TearDown() override { SetRegKeyName(GetProductName()); }

  void SetAnswer(const std::string& answer) {
    std::lock_guard lock(state_->UpdateCheckLock);
    state_->UpdateCheckResult = answer;
  }
  // Runs what the download threads queued for the main thread, until `done`.
  bool PumpUntil(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(ui_lock_);
        // The jobs are taken out under the lock but run without it; a job that calls run_on_ui
        // would otherwise lock the same mutex twice.
        jobs.swap(ui_queue_);
      }
      for (auto& job : jobs) job();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  struct Query {
    std::string url, data;
    TDateTime at;
  };
  TDateTime now_ = 46000.5;
  bool minimised_ = false;
  bool offer_answer_ = true;
  int download_new_ = 0, closes_ = 0, quits_ = 0;
  std::vector<Query> queries_;
  std::vector<std::string> shown_;
  std::mutex ui_lock_;
  std::deque<std::function<void()>> ui_queue_;
  std::shared_ptr<TMainWindowNetState> state_ = std::make_shared<TMainWindowNetState>();
  TUpdateCheckHost host_;
};

TEST_F(UpdateCheckTest, FailedQuestionsAreAskedAgainAfterTenMinutesThirtyMinutesThenADay) {
  WriteAppRegInteger("VersionCheck", 1, true);
  TUpdateChecker checker(state_, host_);
  const double minute = 1.0 / 1440, pass_gap = minute / 12;
  // 4 * 24 * 60 * 12 = 69120 passes of 5 seconds. The four questions that matter come at about 0
  // minutes, 10 minutes, 40 minutes and one day plus 40 minutes.
  for (int pass = 0; pass < 4 * 24 * 60 * 12; ++pass) {  // an idle pass every 5 s for four days
    const size_t asked = queries_.size();
    checker.CheckStep();
    // The first four questions fail; later ones stay unanswered.
    if (queries_.size() > asked && queries_.size() <= 4) SetAnswer("-");  // the thread's answer
    now_ += pass_gap;
  }
  ASSERT_GE(queries_.size(), 4u);
  auto gap = [&](int i) { return (queries_[i].at - queries_[i - 1].at) / minute; };
  // The half minute of tolerance covers the extra passes: one handles the answer, one sees that
  // NextCheck has passed and the one after it asks again.
  EXPECT_NEAR(gap(1), 10, 0.5);
  EXPECT_NEAR(gap(2), 30, 0.5);
  EXPECT_NEAR(gap(3), 24 * 60, 0.5);
  EXPECT_EQ(download_new_, 0);
}

TEST_F(UpdateCheckTest, AnswersAreHandledAsTheyMean) {
  WriteAppRegInteger("VersionCheck", 1, true);
  TUpdateChecker checker(state_, host_);
  checker.CheckStep();
  ASSERT_EQ(queries_.size(), 1u);
  EXPECT_EQ(queries_[0].url, "https://update.j8.example/kespclient_checkver");
  SetAnswer("*");  // this version is locked out: no offer
  // The first of these passes turns "*" into "0" and sets Lockout; the second handles the "0" and
  // reaches state 2.
  checker.CheckStep();
  checker.CheckStep();
  EXPECT_TRUE(checker.Lockout);
  EXPECT_EQ(checker.CheckState, 2);
  EXPECT_EQ(download_new_, 0);

  // Shares the state with the first checker, whose "0" is still there. In state 0 this does not
  // matter: the new checker asks, and the answer set below replaces it.
  TUpdateChecker second(state_, host_);
  second.CheckStep();
  SetAnswer("https://dl.example.invalid/J8setup.bin");
  minimised_ = true;  // an answer is handled while minimised; no question is asked
  second.CheckStep();
  EXPECT_EQ(download_new_, 1);
  EXPECT_EQ(queries_.size(), 2u);
}

// The VersionCheck value is absent at first and reads as 0, which counts as no consent.
TEST_F(UpdateCheckTest, WithoutConsentNothingIsAskedButTheDayStillPasses) {
  TUpdateChecker checker(state_, host_);
  checker.CheckStep();
  EXPECT_TRUE(queries_.empty());
  EXPECT_EQ(checker.CheckState, 1);
  EXPECT_DOUBLE_EQ(checker.NextCheck, now_ + 1.0);
  minimised_ = true;
  TUpdateChecker minimised(state_, host_);
  WriteAppRegInteger("VersionCheck", 1, true);
  // Consent is given now, so it is the minimised window alone that holds the question back.
  minimised.CheckStep();
  EXPECT_TRUE(queries_.empty());
}

TEST_F(UpdateCheckTest, TheQuestionCarriesVersionLogIdAndChannel) {
  SetBuildMarkersForTesting("1487a", "retail dockbd");
  const std::string data = GetVersionCheckData();
  // The markers are global; they are reset once the data has been built, before the checks.
  SetBuildMarkersForTesting("", "");
  // rfind with position 0 matches at the very start only, which makes this a prefix test.
  EXPECT_EQ(data.rfind("ver=1487a&logid=", 0), 0u) << data;
  EXPECT_NE(data.find("&chan=retail%20dockbd"), std::string::npos) << data;
  EXPECT_EQ(data.find(' '), std::string::npos);
}

TEST_F(UpdateCheckTest, OnlyAnInstallerSignedByThePublisherIsKept) {
  TestPublisher publisher, stranger;
  // The publisher key is a setting; the test's own key stands in for it.
  AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  // Both signed groups below use valid signatures, but just this key is configured, so the
  // stranger's file must be refused.
  AppSettings->WriteString("Upgrades", "PublisherKey", publisher.PublicHex());
  struct Case {
    std::string name;
    const TestPublisher* signer;  // nullptr: unsigned
    bool kept, closes;
  } cases[] = {
      {"J8setup.bin", &publisher, true, true},
      {"J8setup.DO", &publisher, true, false},  // no installer: the program goes on
      {"J8setup2.bin", nullptr, false, false},
      {"J8setup3.bin", &stranger, false, false},
      {"readme.txt", &publisher, true, false},
  };
  for (const auto& c : cases) {
    // A new checker for each case starts with UpgradePending false; `closes_` runs on across the
    // cases, hence the difference taken below.
    TUpdateChecker checker(state_, host_);
    const fs::path file = sandbox_.Root() / c.name;
    const std::string content = "#!/bin/sh\necho installer " + c.name + "\n";
    if (c.signer)
      c.signer->WriteSigned(file, content);
    else
      std::ofstream(file, std::ios::binary) << content;
    const int closes_before = closes_;
    checker.UpdateDownloadFinished(file.string());
    EXPECT_EQ(fs::exists(file), c.kept) << c.name;
    EXPECT_EQ(closes_ - closes_before, c.closes ? 1 : 0) << c.name;
    EXPECT_EQ(checker.UpgradePending, c.closes) << c.name;
    if (c.kept) {
      EXPECT_EQ(testing::ReadFileForTest(file), content) << c.name;  // the signature is cut off
    }
    if (c.closes) {
      EXPECT_EQ(checker.UpgradeFile, file.string());
    }
  }
  AppSettings.reset();
}

TEST_F(UpdateCheckTest, ANewVersionIsOfferedDownloadedAndChecked) {
  TestPublisher publisher;
  AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  AppSettings->WriteString("Upgrades", "PublisherKey", publisher.PublicHex());
  testing::HttpFixtureServer server(sandbox_.Root().string(), true);
  SetDownloadTrustFileForTesting(server.CaFile());
  AttachMainWindowNetState(state_);
  const fs::path signed_file = sandbox_.Root() / "signed.bin";
  publisher.WriteSigned(signed_file, std::string(5000, 'i'));
  server.SetRoute("/J8setup.bin", {200, testing::ReadFileForTest(signed_file)});
  {
    std::lock_guard lock(state_->UpdateCheckLock);
    state_->UpdateCheckResult = server.BaseUrl() + "/J8setup.bin";
    state_->UpdateFileName = TUpdateChecker::DownloadFolder() + "/J8setup.bin";
    // The signed file's length, 5000 bytes of content plus the 72-byte trailer; after the check
    // 5000 remain.
    state_->UpdateSize = 5072;
  }
  TUpdateChecker checker(state_, host_);
  bool ended = false, ended_ok = false;
  host_.end_progress_dialog = [&](bool ok) { ended = true, ended_ok = ok; };
  // Plays the modal dialog: it starts the download and then pumps the queue until
  // UpdateDownloadFinished, run from there, ends the dialog.
  host_.run_progress_dialog = [&](const std::function<void()>& start) {
    start();
    PumpUntil([&] { return ended; });
    return ended_ok;
  };
  // Created after the two dialog functions were set, so its copy of the host contains them.
  TUpdateChecker offered(state_, host_);
  offered.DownloadNew();
  EXPECT_TRUE(ended_ok);
  EXPECT_TRUE(offered.UpgradePending);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(fs::file_size(offered.UpgradeFile), 5000u);
  EXPECT_EQ(fs::status(TUpdateChecker::DownloadFolder()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Unsigned: the download is deleted and the program goes on; cancelling
  // under a lock-out ends it.
  server.SetRoute("/J8setup.bin", {200, std::string(5000, 'u')});
  ended = false;
  offered.Lockout = true;
  // Reset because the first, successful run left it true and the checker is used again.
  offered.UpgradePending = false;
  offered.DownloadNew();
  EXPECT_FALSE(ended_ok);
  EXPECT_FALSE(offered.UpgradePending);
  EXPECT_FALSE(fs::exists(TUpdateChecker::DownloadFolder() + "/J8setup.bin"));
  // The dialog ended without OK while Lockout is set, so DownloadNew ends the program.
  EXPECT_EQ(quits_, 1);
  offer_answer_ = false;
  offered.DownloadNew();
  // Two downloads made two requests; the declined offer added none.
  EXPECT_EQ(server.Requests().size(), 2u);
  AttachMainWindowNetState(nullptr);
  SetDownloadTrustFileForTesting("");
  // The settings are global like the attached state and the trust file, so all three are put back
  // for the tests that follow.
  AppSettings.reset();
}

TEST_F(UpdateCheckTest, AServerMessageIsShownOnceFromItsHtml) {
  TUpdateChecker checker(state_, host_);
  {
    std::lock_guard lock(state_->HtmlMessageLock);
    state_->MessagePending = true;
    state_->MessageCaption = "Cap";
    state_->MessageTitle = "Title";
    state_->MessageHtml = "<p>news</p>";
  }
  // The first pass returns before touching the state, so the message stays pending for the next
  // one.
  checker.MessageStep(true);
  EXPECT_TRUE(shown_.empty());
  checker.MessageStep(false);
  // The second call finds the flag cleared and shows nothing, which leaves one entry in `shown_`.
  checker.MessageStep(false);
  EXPECT_EQ(shown_, (std::vector<std::string>{"Cap|Title|<p>news</p>"}));
  EXPECT_FALSE(state_->MessagePending);
}

}  // namespace
}  // namespace j8
