/*
 * Leaks blocks of known sizes while tracking is on and reads the written report back as text.
 * Blocks from one call site must appear as one merged entry, larger sums first, and blocks
 * released early or made on another thread must not appear.
 */
#include "app/mem_tracker.h"

#include <filesystem>
#include <memory>
#include <thread>

#include "testing/sandbox.h"

namespace j8 {
namespace {

using MemTrackerTest = j8::testing::SandboxTest;

// Kept out of line so that each call leaves its return address on the stack; the two leaking call
// sites in the test therefore count as two places.
[[gnu::noinline]] char* LeakHere(size_t n) {
  char* p = new char[n];
  p[0] = 1;
  return p;
}

TEST_F(MemTrackerTest, ReportsWhatIsLeftMergedByPlace) {
  const auto report = sandbox_.Root() / "mem.log";
  std::vector<char*> leaks;
  StartMemTracking();
  ASSERT_TRUE(IsMemTracking());
  delete[] LeakHere(5000);  // released again: not reported
  volatile int twice = 2;  // a loop the compiler cannot unroll: one call site
  for (int i = 0; i < twice; ++i) leaks.push_back(LeakHere(100));
  leaks.push_back(LeakHere(300));
  char* other_thread = nullptr;
  std::thread([&] { other_thread = new char[7000]; }).join();  // not a tracked thread
  WriteMemReport(report.string());
  EXPECT_FALSE(IsMemTracking());
  for (char* p : leaks) delete[] p;
  delete[] other_thread;

  const std::string text = j8::testing::ReadFileForTest(report);
  EXPECT_EQ(text.rfind("********** Unresolved allocations **********\n", 0), 0u) << text;
  auto merged = text.find("\n200 bytes in 2 allocation(s)\nStack: ");
  auto single = text.find("\n300 bytes in 1 allocation(s)\nStack: ");
  ASSERT_NE(merged, std::string::npos) << text;
  ASSERT_NE(single, std::string::npos) << text;
  EXPECT_LT(single, merged) << "largest first";
  EXPECT_EQ(text.find("5000 bytes"), std::string::npos);
  EXPECT_EQ(text.find("7000 bytes"), std::string::npos);
  // Only the label is checked, because the vector's own buffer is allocated on the tracked thread
  // too and adds to the sum.
  EXPECT_NE(text.find("\nTotal leaked bytes: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n********** Heap status **********\nTotal Address Space: "), std::string::npos);
}

}  // namespace
}  // namespace j8
