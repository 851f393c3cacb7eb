/*
 * Computes a CRC over a buffer eight bytes at a time with tables built at compile time, then
 * finishes the last 0 to 7 bytes one by one.
 */
#include "base/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace j8 {
namespace {

// Eight tables for slicing by eight bytes at a time; table 0 is the classic
// byte-wise table.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables BuildTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  // t[s][i] is the CRC of byte i followed by s zero bytes, which lets eight lookups be combined by
  // XOR.
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = BuildTables();

}  // namespace

uint32_t Crc32Buffer(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0;
  while (len >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The lookups need the first byte in memory as the lowest one.
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The running CRC has 32 bits, so it affects just the first four bytes.
    lo ^= crc;
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    len -= 8;
  }
  while (len--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace j8
