/*
 * Runs the usage log's path end to end against a local HTTP server: compression, the send thread,
 * the reply's size check, the daily consent and the switches that stop an upload. The fixture
 * points [General] Root at that server and installs a consent form whose answers each test sets.
 * Tests then move the clock, trigger an upload, wait for the sender and compare the requests with
 * the registry values and files left behind. Waiting comes first, because the sender works on its
 * own thread.
 */
#include "services/log_upload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "platform/net/http.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log_test_fixture.h"
#include "testing/http_fixture.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using testing::HttpRoute;

// Takes the deflate stream out by position: 10 header bytes are skipped and 8 trailer bytes
// dropped, so anything shorter than 18 bytes gives an empty string. The CRC and length in the
// trailer are not compared here.
std::string Gunzip(const std::string& data) {
  if (data.size() < 18) return {};
  z_stream z{};
  // Negative window bits select raw deflate; zlib would otherwise look for a zlib header and fail
  // on this stream.
  inflateInit2(&z, -15);
  // One MiB bounds the result: inflate gets a single call, so a longer text would come back cut
  // off.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + 10));
  z.avail_in = static_cast<uInt>(data.size() - 18);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  // avail_out is what inflate left unused, so the difference is the length of the text.
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// Each test gets its own server and consent answers. The server's folder lies in the sandbox
// inherited from LogTest, which therefore has to exist before the members here are built.
class LogUploadTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    SetRegKeyName(kTestRegKeyName);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    // GetLogUploadRoot reads this entry, so both UploadUsageLog and SendNowLog reach the test
    // server instead of the default root.
    AppSettings->WriteString("General", "Root", server_.BaseUrl());
    TSendLogThread::SetTrustFileForTesting(server_.CaFile());
    // Counts the questions and reads the log copy while the form is "open", as the file need not
    // outlive the call. The lambda holds `this`, so TearDown has to uninstall it.
    SetLogConsentForm([this](const std::string& copy, bool& no_show_again) {
      ++asked_;
      shown_log_ = testing::ReadFileForTest(copy);
      no_show_again = tick_no_show_;
      return consent_;
    });
    // An empty reply leaves the queue as it is; tests that need a confirmed or wrong size replace
    // this route.
    server_.SetRoute("/kespclient_getlogv3.pl", {200, ""});
  }
  void TearDown() override {
    // The sender is stopped first, while the server, the settings and the data folder it may still
    // be using exist.
    ShutdownLogSender();
    SetLogConsentForm({});
    TSendLogThread::SetTrustFileForTesting("");
    AppSettings.reset();
    SetRegKeyName(GetProductName());
    LogTest::TearDown();
  }
  // Runs the daily upload as the window does and waits for its send.
  void DailyUpload() {
    // Without `immediate` no thread is returned, so the running sender is looked up instead; there
    // is none when the upload was refused. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    UploadUsageLog(false, false);
    if (TSendLogThread* s = CurrentLogSender()) {
      ASSERT_TRUE(s->WaitDone(20000));
    }
  }
  // 24 * 3600 * 1000 = 86,400,000 ms, so 2005-12-24 becomes 2005-12-25.
  void NextDay() { clock_.Advance(24ll * 3600 * 1000); }
  bool Exists(const char* name) const { return fs::exists(data_ / name); }

  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
  int asked_ = 0;
  bool consent_ = true, tick_no_show_ = false;
  std::string shown_log_;
};

TEST_F(LogUploadTest, TheBodyIsTheGzipOfTheLogAndAttemptLine) {
  const std::string gz = GzipForUpload("hello log\r\n");
  ASSERT_GE(gz.size(), 18u);
  // The explicit length 10 is needed: the header holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
  EXPECT_EQ(Gunzip(gz), "hello log\r\n");
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>("hello log\r\n"), 11);
  // The trailer is little-endian: the CRC's low byte is 8 from the end, the length's low byte 4
  // from the end. The text has 9 characters plus CR LF, hence 11.
  EXPECT_EQ(static_cast<unsigned char>(gz[gz.size() - 8]), crc & 0xff);
  EXPECT_EQ(static_cast<unsigned char>(gz[gz.size() - 4]), 11);

  // The size check is off, so the empty reply of the default route is enough here.
  TSendLogThread sender("the log\r\n", true, server_.BaseUrl());
  sender.Start();
  ASSERT_TRUE(sender.WaitDone(20000));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/kespclient_getlogv3.pl");
  // rfind with position 0 matches only at the start. The expected text stops after the date,
  // leaving the time of day open.
  EXPECT_EQ(Gunzip(server_.Requests()[0].body).rfind("the log\r\nUpload attempt at 12/24/2005 ", 0), 0u);
}

TEST_F(LogUploadTest, TheServersSizeMustMatchWithinFourBytes) {
  // The tolerance is tested on its edge: 4 bytes off in either direction deletes the queue, 5
  // keeps it and notes the failure. Status 500 keeps the queue without a note even though the size
  // matches.
  struct Case {
    int delta;  // size the server confirms minus the size sent; 99 = no "size:"
    int status;
    bool queue_kept, failure_noted;
  } cases[] = {{0, 200, false, false}, {4, 200, false, false},  {-4, 200, false, false},
               {5, 200, true, true},   {99, 200, true, true},   {0, 500, true, false}};
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // sender reads it. Opening it also truncates what the previous case left.
    std::ofstream(data_ / kSendNowLogName, std::ios::binary) << "Log Send Num: 1\r\nline\r\n";
    // Rebuilds the very text the sender will compress, attempt line included, since the server
    // must confirm the compressed size and not the log's length.
    const size_t sent = GzipForUpload(
        "Log Send Num: 1\r\nline\r\nUpload attempt at " + FormatLogTime(false, false) + "\r\n").size();
    server_.SetRoute("/kespclient_getlogv3.pl",
                     {c.status, c.delta == 99 ? "thanks" : "size:" + std::to_string(sent + c.delta)});
    SendNowLog();
    // Waiting also matters for the next case: SendNowLog starts no new thread while one is still
    // running.
    ASSERT_TRUE(CurrentLogSender()->WaitDone(20000));
    EXPECT_EQ(Exists(kSendNowLogName), c.queue_kept) << c.delta;
    if (c.queue_kept) {
      EXPECT_EQ(Read(kSendNowLogName).find("Size Check Failure, log not uploaded. Local Size: ") != std::string::npos,
                c.failure_noted)
          << c.delta;
    }
  }
  // An empty answer changes nothing.
  std::ofstream(data_ / kSendNowLogName, std::ios::binary) << "Log Send Num: 2\r\n";
  server_.SetRoute("/kespclient_getlogv3.pl", {200, ""});
  SendNowLog();
  ASSERT_TRUE(CurrentLogSender()->WaitDone(20000));
  EXPECT_EQ(Read(kSendNowLogName), "Log Send Num: 2\r\n");
}

TEST_F(LogUploadTest, TheFirstRunOnlyStartsTheCountAndTheNextDayAsksAndSends) {
  // The switch defaults to "No", so without this the first run would stop before it wrote a date.
  WriteAppRegString("UploadUsage", "Yes", true);
  DailyUpload();
  EXPECT_EQ(ReadAppRegString("LastUploaded", "", true), "2005-12-24");
  EXPECT_TRUE(SessionRunning());
  EXPECT_EQ(asked_, 0);
  EXPECT_TRUE(server_.Requests().empty());

  WriteLogLine("searched for something");
  NextDay();
  // A gzip body has at least 18 bytes, so 1 is always more than 4 off.
  server_.SetRoute("/kespclient_getlogv3.pl", {200, "size:1"});  // the size check fails: the queue stays
  DailyUpload();
  EXPECT_EQ(asked_, 1);
  EXPECT_NE(shown_log_.find("searched for something"), std::string::npos);  // the form shows the log
  ASSERT_EQ(server_.Requests().size(), 1u);
  const std::string sent = Gunzip(server_.Requests()[0].body);
  EXPECT_EQ(sent.rfind("Log Send Num: 1\r\n", 0), 0u);
  EXPECT_NE(sent.find("searched for something"), std::string::npos);
  EXPECT_NE(sent.find("Days since last upload: 1"), std::string::npos);
  // The date and number advance once the log is queued, although the server did not confirm it;
  // the retry works from the kept queue.
  EXPECT_EQ(ReadAppRegString("LastUploaded", "", true), "2005-12-25");
  EXPECT_EQ(ReadAppRegString("LastLogNumSent", "", true), "1");
  EXPECT_TRUE(Exists(kSendNowLogName));
  EXPECT_FALSE(Exists("usage.txt"));
}

TEST_F(LogUploadTest, NoConsentMeansNothingIsSentAndARememberedNoIsNeverAskedAgain) {
  WriteAppRegString("UploadUsage", "Yes", true);
  // Four days before the fixture's date: the upload is due at once, and this does not count as a
  // first run.
  WriteAppRegString("LastUploaded", "2005-12-20", true);
  consent_ = false;
  tick_no_show_ = true;
  DailyUpload();
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(ReadAppRegString("LastUploaded", "", true), "2005-12-20");
  // Both reads default to true, so false proves that the answers were really stored.
  EXPECT_FALSE(AppSettings->ReadBool("General", "ShowLogUploadQuery", true));
  EXPECT_FALSE(AppSettings->ReadBool("General", "LastUploadQueryAnswer", true));
  // The date did not advance after the No, so the upload is still due; only the remembered answer
  // keeps the form away.
  NextDay();
  DailyUpload();
  EXPECT_EQ(asked_, 1);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(Exists(kSendNowLogName));
}

TEST_F(LogUploadTest, TheSwitchTheAdministratorAndTheNetworkCanStopEverything) {
  WriteAppRegString("LastUploaded", "2005-12-20", true);
  DailyUpload();  // UploadUsage defaults to "No": nothing at all, not even a session
  EXPECT_FALSE(SessionRunning());
  EXPECT_EQ(asked_, 0);

  WriteAppRegString("UploadUsage", "Yes", true);
  // The administrator's 0 has to win over the user's "Yes" written just before.
  plat::RegKey::Open(plat::Hive::LocalMachine, GetAdminKeyPath("GeneralOptions"), plat::RegAccess::Write, true)
      ->Write("UploadUsage", plat::RegValue::Dword(0));
  plat::RegKey::Open(plat::Hive::LocalMachine, GetAdminLocksKeyPath(), plat::RegAccess::Write, true)
      ->Write("GeneralOptions", plat::RegValue::Dword(1));
  bool locked = false;
  EXPECT_FALSE(GetUploadUsage(locked));
  EXPECT_TRUE(locked);
  UploadUsageLog(false, true);  // a crash report does not pass the administrator's switch
  EXPECT_EQ(asked_, 0);
  // With the administrator's value gone the user's "Yes" counts again and the upload is due, so
  // only the missing network can stop the next call.
  DeleteRegKeyIfExists(plat::Hive::LocalMachine, GetAdminKeyPath(""));

  plat::net::SetNoNetwork(true);
  DailyUpload();
  // The network flag is process-wide, so it is reset before the checks and does not leak into
  // other tests.
  plat::net::SetNoNetwork(false);
  EXPECT_EQ(asked_, 0);
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace j8
