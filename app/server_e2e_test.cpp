// The server mode of the real program: bin/j8 runs in the test's sandbox
// with server mode on, indexes a few documents and a Thunderbird inbox, and
// answers a browser's requests on loopback: the saved search's page, the
// result rows, a page and a mail with their hits marked, a text document
// converted through the extraction process, and nothing of the index
// without the run's token.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "app/test_paths.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "server/http_test_client.h"
#include "services/data_folder.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::Exchange;

constexpr const char* kToken = "5e1f0c2a9b7d4e3f8a6c1b0d2e4f6a8c";
constexpr uint32_t kLimitMs = 90000;

class ServerE2ETest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    port_ = j8::testing::FreeLoopbackPort();
    ASSERT_NE(port_, 0);
    app_ = sandbox_.Root() / "app";
    fs::create_directories(app_);
    const fs::path bin = testpaths::BinDir();
    for (const char* f : {"j8", "j8lib.so", "textExtractor", "j8graphics.rcc", "languages.ini", "translations.sil"})
      fs::copy_file(bin / f, app_ / f);
    fs::copy(bin / "server", app_ / "server", fs::copy_options::recursive);
    sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
    sandbox_.SetEnv("J8_SERVER_TOKEN", kToken);
    data_ = fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search";
    const fs::path docs = sandbox_.Home() / "Documents";
    sandbox_.WriteFile("home/Documents/notes.txt", "Quarterly notes: the quokkaphant budget is approved.\n");
    sandbox_.WriteFile("home/Documents/page.html",
                       "<html><body><p title=\"quokkaphant\">We saw a quokkaphant.</p></body></html>");
    const fs::path local = sandbox_.Home() / ".thunderbird/p1.default/Mail/Local Folders";
    fs::create_directories(local);
    sandbox_.WriteFile("home/.thunderbird/profiles.ini",
                       "[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\nDefault=1\n");
    sandbox_.WriteFile("home/.thunderbird/p1.default/prefs.js",
                       "user_pref(\"mail.server.server1.directory\", \"" + local.string() +
                           "\");\nuser_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
                           "user_pref(\"mail.server.server1.type\", \"none\");\n");
    std::ofstream(local / "Inbox") << "From - Mon Jan  5 10:00:00 2004\nX-Mozilla-Status: 0000\n"
                                      "From: Ann <ann@example.org>\nTo: bob@example.com\n"
                                      "Subject: The quokkaphant review\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\n"
                                      "Hello <b>Bob</b>\n\n";
    std::ofstream(local / "Trash") << "";
    sandbox_.WriteFile(fs::relative(data_ / "state.ini", sandbox_.Root()).string(),
                       "[LocalFilesIndexingOptions]\n000000.Name=/\n000000.State=1\n000001.Name=" + docs.string() +
                           "\n000001.State=3\n[General]\nServerMode=1\nServerPort=" + std::to_string(port_) +
                           "\nShowServerWarning=0\n");
  }
  void TearDown() override {
    if (pid_ > 0 && !plat::WaitForExit(pid_, 0)) ::kill(pid_, SIGKILL);
  }
  std::string Get(const std::string& target, const std::string& extra = "") const {
    return Exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                               extra + "\r\n");
  }
  static std::string Cookie() { return std::string("Cookie: j8token=") + kToken + "\r\n"; }
  // The item numbers of a tab-separated result page, by the text of their
  // first column.
  static std::map<std::string, std::string> Items(const std::string& answer) {
    std::map<std::string, std::string> out;
    const size_t body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return out;  // no answer yet: the server is still starting
    std::stringstream rows(answer.substr(body + 4));
    for (std::string row; std::getline(rows, row, '\r');) {
      const size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
      if (t1 != std::string::npos) out[row.substr(t1 + 1, t2 - t1 - 1)] = row.substr(0, t1);
    }
    return out;
  }
  template <class Pred>
  static bool WaitFor(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kLimitMs; plat::SleepMillis(100))
      if (done()) return true;
    return false;
  }

  fs::path app_, data_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(ServerE2ETest, ABrowserSearchesTheIndexAndOpensResultsWithTheirHitsMarked) {
  const std::string out = (sandbox_.Root() / "out.txt").string();
  pid_ = plat::StartProgram((app_ / "j8").string(), {}, plat::SpawnOptions{"", false, out});
  ASSERT_GT(pid_, 0);
  const std::string token = std::string("&token=") + kToken;
  std::map<std::string, std::string> files, mail;
  ASSERT_TRUE(WaitFor([&] {
    files = Items(Get("/results?search=Files&format=tab" + token));
    mail = Items(Get("/results?search=Email&format=tab" + token));
    return files.count("notes.txt") && files.count("page.html") && !mail.empty();
  })) << Get("/results?search=Files&format=tab" + token);

  // Nothing of the index without the token, or under another host name.
  for (const std::string& refused : {Get("/results?search=Files&format=tab"), Get("/?search=Files"),
                                     Get("/contents?search=Files&item=" + files["notes.txt"]),
                                     Exchange(port_, "GET /results?search=Files&format=tab" + token +
                                                         " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port_) + "\r\n\r\n")}) {
    EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
    EXPECT_EQ(refused.find("notes.txt"), std::string::npos);
  }

  // The saved search's page, then its rows with the hits marked.
  const std::string page = Get("/?search=Files" + token);
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(page.find("Set-Cookie: j8token="), std::string::npos);
  EXPECT_NE(page.find("\"Files\""), std::string::npos);
  const std::string rows = Get("/results?search=Email&term=quokkaphant", Cookie());
  EXPECT_NE(rows.find("var totRows = 1;"), std::string::npos) << rows;
  EXPECT_NE(rows.find("_j8_m_000001\\\">quokkaphant<\\/a>"), std::string::npos) << rows;

  // A page of the index, marked outside its tags and sandboxed.
  const std::string html = Get("/contents?search=Files&item=" + files["page.html"] + "&term=quokkaphant", Cookie());
  EXPECT_NE(html.find("title=\"quokkaphant\">We saw a <span style=\"background-color:#"), std::string::npos) << html;
  EXPECT_NE(html.find("Content-Security-Policy: sandbox;"), std::string::npos);
  // A mail's preview page: its body escaped, its hits marked.
  const std::string message = Get("/contents?search=Email&item=" + mail.begin()->second + "&term=quokkaphant", Cookie());
  EXPECT_NE(message.find("_j8_m_000001\">quokkaphant</a>"), std::string::npos) << message;

  // A text document: converted by the extraction process while the
  // browser waits, then shown with its hits.
  const std::string notes = "/contents?search=Files&item=" + files["notes.txt"] + "&term=quokkaphant";
  const std::string progress = Get(notes, Cookie());
  ASSERT_EQ(progress.rfind("HTTP/1.1 200 Conversion in progress\r\n", 0), 0u) << progress;
  const std::string waited = Get("/wait?search=Files&item=" + files["notes.txt"], Cookie());
  EXPECT_NE(waited.find("Content-Type: image/png\r\n"), std::string::npos) << waited;
  const std::string converted = Get(notes, Cookie());
  EXPECT_NE(converted.find("Quarterly notes: the <span style=\"background-color:#"), std::string::npos) << converted;

  const fs::path log = data_ / "server.log";
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(j8::testing::ReadFileForTest(log).find(kToken), std::string::npos);

  ::kill(pid_, SIGTERM);
  auto status = plat::WaitForExit(pid_, kLimitMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 64) << j8::testing::ReadFileForTest(out);
}

}  // namespace
}  // namespace j8
