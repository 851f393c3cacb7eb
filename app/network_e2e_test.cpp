// The real program on a machine without a working network: it starts, asks
// (with the user's consent) for a new version and uploads its log, fails, says
// so in the usage log, and closes at once although a server never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/test_paths.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "services/data_folder.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileForTest;

constexpr uint32_t kRunLimitMs = 90000;

std::string Text(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileForTest(p) : std::string();
}

template <class Pred>
bool WaitFor(Pred done) {
  for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kRunLimitMs; plat::SleepMillis(50))
    if (done()) return true;
  return done();
}

// A server that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class NetworkE2eTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    app_ = sandbox_.Root() / "app";
    fs::create_directories(app_);
    for (const char* f : {"j8", "j8lib.so", "textExtractor", "j8graphics.rcc", "languages.ini", "translations.sil"})
      fs::copy_file(fs::path(testpaths::BinDir()) / f, app_ / f);
    sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
    data_ = fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search";
    SetRegKeyName(GetProductName());
  }
  void TearDown() override {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  fs::path app_, data_;
  pid_t pid_ = -1;
};

TEST_F(NetworkE2eTest, WithoutANetworkTheProgramRunsLogsWhatFailedAndClosesAtOnce) {
  SilentServer silent;
  fs::create_directories(sandbox_.Root() / "docs");
  // Consent to everything: the update question and the log upload (answered
  // once, remembered); the update server's port is closed, the log server
  // never answers.
  WriteAppRegInteger("VersionCheck", 1, true);
  WriteAppRegString("UploadUsage", "Yes", true);
  WriteAppRegString("LastUploaded", "2000-01-01", true);
  sandbox_.WriteFile(fs::relative(data_ / "state.ini", sandbox_.Root()).string(),
                     "[LocalFilesIndexingOptions]\n000000.Name=/\n000000.State=1\n000001.Name=" +
                         (sandbox_.Root() / "docs").string() +
                         "\n000001.State=3\n[General]\nShowLogUploadQuery=0\nLastUploadQueryAnswer=1\nRoot=https://"
                         "127.0.0.1:" + std::to_string(silent.Port()) +
                         "\n[Upgrades]\nLocation=https://127.0.0.1:1/kespclient_checkver\n");
  const std::string output = (sandbox_.Root() / "out.txt").string();
  pid_ = plat::StartProgram((app_ / "j8").string(), {}, plat::SpawnOptions{"", false, output});
  ASSERT_GT(pid_, 0);
  const bool logged = WaitFor([&] {
    const std::string log = Text(data_ / "usage.log");
    return log.find("Download of https://127.0.0.1:1/kespclient_checkver failed") != std::string::npos;
  });
  EXPECT_TRUE(logged) << Text(data_ / "usage.log") << Text(output);
  EXPECT_TRUE(fs::exists(data_ / "sendnow.log"));  // queued, the send still waiting on the silent server

  const uint64_t asked = plat::TickMillis();
  ::kill(pid_, SIGTERM);
  auto status = plat::WaitForExit(pid_, 10000);  // a request that never ends must not hold the close
  const uint64_t took = plat::TickMillis() - asked;
  ASSERT_TRUE(status.has_value()) << "still running " << took << " ms after SIGTERM";
  pid_ = -1;
  EXPECT_EQ(*status, 64) << Text(output);
  EXPECT_TRUE(fs::exists(data_ / "sendnow.log"));  // the queue waits for the next run
  std::cout << "closed " << took << " ms after SIGTERM\n";
}

}  // namespace
}  // namespace j8
