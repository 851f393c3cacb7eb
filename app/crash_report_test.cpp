/*
 * Drives the reporter through its public functions and compares the text that lands in crash.log,
 * the usage log and the event log. The test thread plays the main thread: reports made on it are
 * written at once, while those from a worker wait until the test pumps messages. State such as the
 * file flag, the probe and AppClosing is process-wide, so the fixture resets it around each test.
 */
#include "app/crash_report.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/eventlog/event_log.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;

// The form factory here counts its calls and returns no form, so a test can tell whether the user
// would have been asked without a window opening.
class CrashReportTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    SetRegKeyName(GetProductName());
    data_ = sandbox_.Root() / "data";
    std::filesystem::create_directories(data_);
    SetDataPath(data_.string());
    AppSettings = std::make_unique<TAdminIni>((data_ / "state.ini").string());
    // Gives state.ini a known entry to look for in the report's copy.
    AppSettings->WriteString("General", "Mark", "kept");
    // Set before any report: a worker is recognised by comparing its id with this one.
    MainThreadId = std::this_thread::get_id();
    CreateCrashReportWindow();
    // An earlier test may have left the file flag set; cleared, it makes this test's first report
    // start a new crash.log.
    ResetCrashReportForTesting();
    SetCrashQueryFormFactory([this]() -> std::unique_ptr<ICrashQueryForm> {
      ++forms_asked_;
      return nullptr;
    });
  }
  void TearDown() override {
    SetCrashQueryFormFactory(nullptr);
    SetServerRunningProbe(nullptr);
    DestroyCrashReportWindow();
    MainThreadId = {};
    AppClosing = false;
    AppSettings.reset();
  }
  std::string CrashLog() { return ReadFileForTest(data_ / "crash.log"); }

  std::filesystem::path data_;
  int forms_asked_ = 0;
};

TEST_F(CrashReportTest, PathsLoseTheirFolders) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Cannot open C:\\Users\\bob\\mail\\inbox.mbx (in use)", "Cannot open inbox.mbx (in use)"},
      {"\\\\srv\\share\\a\\x.doc failed", "x.doc failed"},
      {"Cannot open /home/alice/mail/inbox.mbx", "Cannot open inbox.mbx"},
      {"/var/lib/x.db: locked", "x.db: locked"},
      {"bad path \"/home/alice/a b.txt\"", "bad path \"a b.txt\""},
      {"ratio 1/2 too high", "ratio 1/2 too high"},
      {"No message", "No message"},
      {"", ""},
  };
  // The table also holds texts that must pass unchanged, such as "ratio 1/2 too high", where the
  // slash follows a digit.
  for (const auto& c : cases) EXPECT_EQ(ShortenExceptionMessage(c.in), c.out) << c.in;
}

TEST_F(CrashReportTest, ABackgroundThreadsReportIsWrittenByTheMainThread) {
  std::thread worker([] {
    try {
      throw std::runtime_error("Cannot open /home/alice/mail/inbox.mbx");
    } catch (const std::exception& e) {
      // The empty description matters: it is what leads to the form and the User Email lines
      // checked below.
      ReportException("", &e, true);
    }
  });
  worker.join();
  EXPECT_FALSE(std::filesystem::exists(data_ / "crash.log")) << "nothing is written off the main thread";
  // Delivers the posted struct to the report window on this thread, which writes the whole report
  // before the call returns.
  plat::PumpMessages();

  const std::string log = CrashLog();
  // rfind with position 0 tests for a prefix: the file must begin with the stars and the LogID
  // line.
  EXPECT_EQ(log.rfind("********************\r\nLogID: ", 0), 0u) << log;
  EXPECT_NE(log.find("\r\nVersion: " + GetVersionString() + "   Date: "), std::string::npos);
  EXPECT_NE(log.find("\r\nJ8Base: "), std::string::npos);
  EXPECT_NE(log.find("\r\nJ8LibBase: 00001000\r\n"), std::string::npos) << "no engine loaded";
  EXPECT_NE(log.find("\r\nCannot open inbox.mbx\r\n"), std::string::npos);
  EXPECT_EQ(log.find("alice"), std::string::npos);
  auto stack = log.find("\r\nStack: ");
  ASSERT_NE(stack, std::string::npos);
  // Nine characters cover CR, LF and "Stack: ", so this looks at the first digit of the first
  // address.
  EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(log[stack + 9]))) << "the throw's stack, from the worker";
  EXPECT_NE(log.find("\r\nUser Email: \r\nUser description:\r\n\r\n---End description\r\n"), std::string::npos);
  EXPECT_EQ(forms_asked_, 1) << "the user is asked";
  EXPECT_NE(log.find("\r\n--------   Specs  --------\r\n"), std::string::npos);
  EXPECT_NE(log.find(" processes active\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\n  Data drive: "), std::string::npos);
  EXPECT_NE(log.find("\r\n-------- INI File --------\r\n[General]\r\nMark=kept\r\n"), std::string::npos);
  // The last 22 characters are the 20 stars and CR LF, which shows that the report ran to its end.
  EXPECT_EQ(log.substr(log.size() - 22), "********************\r\n");

  const std::string usage = ReadFileForTest(data_ / "usage.log");
  EXPECT_NE(usage.find("Cannot open inbox.mbx"), std::string::npos);
  EXPECT_NE(usage.find("---End description"), std::string::npos);
}

TEST_F(CrashReportTest, ServerModeNeverAsksAndWritesTheEventLog) {
  struct Sink : plat::EventSink {
    std::vector<plat::EventRecord> records;
    void Write(const plat::EventRecord& r) override { records.push_back(r); }
  } sink;
  plat::EventSink* old = plat::SetEventSinkForTesting(&sink);
  SetServerRunningProbe([] { return true; });
  // Null stands for a report without an exception and gives "No message". The description is
  // empty, so the running server alone keeps the form away.
  ReportException("", nullptr, false);
  // The sink is a local object, so it is unhooked before the ASSERT below can leave the test
  // early.
  plat::SetEventSinkForTesting(old);

  EXPECT_EQ(forms_asked_, 0);
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].type, plat::EventType::Error);
  EXPECT_EQ(sink.records[0].text.rfind("Version: ", 0), 0u);
  EXPECT_NE(sink.records[0].text.find("No message"), std::string::npos);
  EXPECT_NE(CrashLog().find("\r\nAutomatically generated description:\r\n\r\n---End description"),
            std::string::npos);
}

TEST_F(CrashReportTest, ReportsOfOneRunAccumulateAndClosingMarksThem) {
  ReportExceptionText("first (NON CRASH)", "one", false, false, false);
  // The first report avoids the form through its description; from here on closing also adds the
  // mark to descriptions that lack it.
  AppClosing = true;
  ReportExceptionText("while closing", "two", false, false, false);
  std::string log = CrashLog();
  EXPECT_NE(log.find("\r\none\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\nfirst (NON CRASH)\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\nwhile closing(NON CRASH)\r\n"), std::string::npos);
  EXPECT_EQ(forms_asked_, 0);

  ResetCrashReportForTesting();  // a new run empties the file
  ReportExceptionText("x", "three", false, false, false);
  log = CrashLog();
  EXPECT_EQ(log.find("\r\none\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\nthree\r\n"), std::string::npos);
}

TEST_F(CrashReportTest, HandedOverTextsAreCut) {
  std::string long_text(5000, 'x');
  // The cut happens in the hand-over struct, so the texts must come from another thread; on the
  // main thread they would pass at full length.
  std::thread([&] { ReportExceptionText(long_text, long_text, false, false, false); }).join();
  plat::PumpMessages();
  const std::string log = CrashLog();
  EXPECT_NE(log.find("\r\n" + std::string(1023, 'x') + "\r\n"), std::string::npos);
  // Description and message stand on separate lines, so their runs of x cannot join, and a run of
  // 1024 would mean a text was not cut.
  EXPECT_EQ(log.find(std::string(1024, 'x')), std::string::npos);
}

TEST_F(CrashReportTest, SubmittedAnswersGoIntoTheNextReport) {
  // Called directly in place of the form's Submit, since the fixture's factory supplies no form.
  // The report still picks up the kept answers.
  SubmitCrashQuery("bob@example.org", "I clicked Go");
  EXPECT_EQ(UserEmail, "bob@example.org");
  EXPECT_EQ(AppSettings->ReadString("Debug", "UserEmail", ""), "bob@example.org");
  ReportExceptionText("", "boom", false, false, false);
  EXPECT_NE(CrashLog().find("\r\nUser Email: bob@example.org\r\nUser description:\r\nI clicked Go\r\n"),
            std::string::npos);
  // The fixture does not reset this global, and the worker thread test expects an empty address.
  UserEmail.clear();
}

}  // namespace
}  // namespace j8
