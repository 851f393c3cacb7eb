#pragma once
// CRC-32 as the program's stored keys and identifiers use it: the reflected
// CRC of polynomial 0x04C11DB7 (table of 0xEDB88320, low bit first) with
// initial value 0 and no final inversion. It is not the usual CRC-32, which
// inverts before and after: "123456789" gives 0x2DFD2D88, "abc" 0xCA6598D0,
// an empty buffer 0. Pure; safe from any thread.
#include <cstddef>
#include <cstdint>

namespace j8 {

// The CRC of len bytes at data (data may be null when len is 0).
uint32_t Crc32Buffer(const void* data, size_t len);

}  // namespace j8
