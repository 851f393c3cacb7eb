#pragma once
// Open modes of files and file streams: the create mode, or an access mode in
// the lowest two bits combined with a sharing mode (files on Linux are always
// shared, so the sharing bits are accepted and ignored).
#include <cstdint>

namespace j8 {

constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

}  // namespace j8
