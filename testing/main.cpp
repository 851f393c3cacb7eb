// Entry of every test binary: the whole run takes place inside one sandbox,
// so a test that forgets its own never touches the real user's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "testing/sandbox.h"

namespace {
class SandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { sandbox_ = std::make_unique<j8::testing::Sandbox>(); }
  void TearDown() override { sandbox_.reset(); }

 private:
  std::unique_ptr<j8::testing::Sandbox> sandbox_;
};
}  // namespace

int main(int argc, char** argv) {
  // Headless, and with the build's folders known, however the binary is run.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("J8_BIN_DIR", J8_TEST_BIN_DIR, 0);
  ::setenv("J8_SOURCE_DIR", J8_TEST_SOURCE_DIR, 0);
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);
  return RUN_ALL_TESTS();
}
