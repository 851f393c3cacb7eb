/*
 * Checks the CRC against fixed values and against a bit-by-bit reference, across lengths and start
 * offsets.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "base/str_utils.h"

namespace j8 {
namespace {

TEST(Crc32Test, CheckValues) {
  EXPECT_EQ(Crc32Buffer("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(Crc32Buffer("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(Crc32Buffer(nullptr, 0), 0u);
  EXPECT_EQ(StrCrc32(""), 0u);
  EXPECT_EQ(StrCrc32("123456789"), 0x2DFD2D88u);
}

// The eight-byte path must agree with the byte-wise definition at every
// length and alignment.
TEST(Crc32Test, MatchesBitwiseDefinition) {
  std::string data;
  // The factor 37 is odd, so the first 256 bytes take every value once, including those above 127.
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 37 + 11);
  auto reference = [](const char* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      crc ^= static_cast<unsigned char>(p[i]);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
  };
  // Eight neighbouring starts cover each alignment modulo 8, and steps of 7 vary the length of the
  // tail.
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; start + n <= data.size(); n += 7)
      ASSERT_EQ(Crc32Buffer(data.data() + start, n), reference(data.data() + start, n)) << start << " " << n;
}

}  // namespace
}  // namespace j8
