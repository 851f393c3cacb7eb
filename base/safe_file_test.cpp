/*
 * Checks that opening waits out a busy file, gives up with the open error, and truncates on
 * creation. BusyFileSystem plays the other program: it refuses a set number of opens, then passes
 * calls on to the real file system. The fixture's fake clock adds up the sleeps made by Run, so
 * the tests can compare the exact waiting time.
 */
#include "base/safe_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files/win_error.h"
#include "testing/fake_clock.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;
using j8::testing::SandboxTest;

// Refuses the first `busy` opens as a file held by another program.
class BusyFileSystem : public plat::ForwardingFileSystem {
 public:
  explicit BusyFileSystem(int busy) : ForwardingFileSystem(plat::PosixFileSystem()), busy_(busy) {}
  std::unique_ptr<plat::File> Open(const std::string& path, plat::Access access,
                                   plat::Disposition disposition, uint32_t perms) override {
    ++opens;
    if (busy_-- > 0) {
      plat::SetLastErrorFromErrno(EBUSY);
      return nullptr;
    }
    return target_.Open(path, access, disposition, perms);
  }
  int opens = 0;

 private:
  int busy_;
};

class SafeFileTest : public SandboxTest {
 protected:
  testing::FakeClock clock_;
};

TEST_F(SafeFileTest, CreateFileStreamRetryWaitsForAFileHeldForAMoment) {
  BusyFileSystem fs(3);
  plat::ScopedFileSystem scope(fs);
  const std::string path = (sandbox_.Root() / "state.ini").string();
  auto stream = CreateFileStreamRetry(path, fmCreate);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Write("k=v", 3), 3);
  // Three refusals cost three sleeps of 100 ms, 300 in all, and the fourth open succeeds.
  EXPECT_EQ(fs.opens, 4);
  EXPECT_EQ(clock_.SleptMillis(), 300u);
  // The stream is released first, so that the file is read back after it is closed.
  stream.reset();
  EXPECT_EQ(ReadFileForTest(path), "k=v");
}

TEST_F(SafeFileTest, AFileThatStaysMissingRaisesTheOpenErrorAfterTheBudget) {
  const std::string path = (sandbox_.Root() / "missing.ini").string();
  try {
    CreateFileStreamRetry(path, fmOpenRead);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.what(), "Cannot open file \"" + path + "\". The system cannot find the file specified");
  }
  // A missing file is retried like a busy one: 13 sleeps of the schedule add up to the budget of
  // 10,000 ms before the error comes out.
  EXPECT_EQ(clock_.SleptMillis(), 10000u);
}

TEST_F(SafeFileTest, CreateEmptyFileRetryTruncates) {
  const std::string path = sandbox_.WriteFile("old.txt", "contents").string();
  CreateEmptyFileRetry(path);
  EXPECT_EQ(ReadFileForTest(path), "");
  auto stream = OpenFileStream(path, fmOpenReadWrite);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Write("ab", 2), 2);
}

}  // namespace
}  // namespace j8
