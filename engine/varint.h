#pragma once
// The store's number encoding: unsigned LEB128 varints, and the error that
// damaged stored bytes raise when read.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace j8::engine {

class CorruptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads one number at *pos and moves past it; throws CorruptError on a
// truncated or over-long number.
inline uint64_t GetVarint(std::string_view s, size_t* pos) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= s.size()) throw CorruptError("truncated number");
    uint8_t b = static_cast<uint8_t>(s[(*pos)++]);
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
  throw CorruptError("bad number");
}

}  // namespace j8::engine
