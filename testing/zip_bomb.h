#pragma once
// A zip archive of one entry "zeros.txt" that inflates to `size` bytes of
// zeros from a few kilobytes: one deflate block of zeros, made once and
// repeated (each ends on a full flush, so the copies are identical), then the
// final block. `declared` is the size its header claims (the real size when
// 0). For the tests and benchmarks of the zip reader's bounds.
#include <zlib.h>

#include <cstdint>
#include <string>

namespace j8::testing {

inline std::string MakeZipBomb(uint64_t size, uint64_t declared = 0) {
  constexpr size_t kChunk = 16u << 20;
  std::string zeros(kChunk, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&z, kChunk) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(kChunk);
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_FULL_FLUSH);
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);
  std::string data;
  for (uint64_t done = 0; done + kChunk <= size; done += kChunk) data += block;
  data += std::string("\x03\x00", 2);  // an empty final block
  const uint64_t real = (size / kChunk) * kChunk;
  const uint64_t claimed = declared ? declared : real;
  auto put16 = [](std::string& s, uint32_t v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8); };
  auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  const std::string name = "zeros.txt";
  std::string zip;
  put32(zip, 0x04034B50);
  put16(zip, 20);
  put16(zip, 0);
  put16(zip, 8);
  put16(zip, 0);
  put16(zip, 0x21);
  put32(zip, 0);  // CRC: the reader stops long before it would check it
  put32(zip, static_cast<uint32_t>(data.size()));
  put32(zip, static_cast<uint32_t>(claimed > 0xFFFFFFFFull ? 0xFFFFFFFFull : claimed));
  put16(zip, static_cast<uint32_t>(name.size()));
  put16(zip, 0);
  zip += name + data;
  return zip;
}

}  // namespace j8::testing
