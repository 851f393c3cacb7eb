/*
 * Checks that a downloaded file ends in a valid Ed25519 signature and cuts that trailer off. The
 * signed message is not the file itself but a fixed domain text plus the SHA-256 of the content,
 * built by SignedDigestOfFile, which signing code can call as well. The file is changed as the
 * last step, after all checks have passed.
 */
#include "web/signature.h"

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/log_sink.h"

namespace j8 {
namespace {

constexpr char kMagic[8] = {'J', '8', 'S', 'I', 'G', 1, 0, 0};
constexpr const char* kDomain = "J8-update-v1";

// Turns pairs of digits into bytes, so "f5" gives 15 * 16 + 5 = 245. Empty input succeeds with no
// bytes, and a failure may leave `out` partly filled; the caller therefore also checks the length.
bool FromHex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::string SignedDigestOfFile(const std::string& path, long long size) {
  std::ifstream in(path, std::ios::binary);
  if (!in || size < 0) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  long long left = size;
  while (left > 0 && in) {
    // Reading at most `left` bytes keeps the trailer behind the content out of the digest.
    in.read(buf.data(), static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(buf.size()))));
    const auto got = in.gcount();
    if (got <= 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
    left -= got;
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  // A file shorter than `size` gives an empty answer instead of the digest of a part.
  if (left != 0) return {};
  // The result is 12 + 32 = 44 bytes of binary data that may contain NULs, so use it with its
  // length.
  return std::string(kDomain) + std::string(reinterpret_cast<char*>(digest), len);
}

bool VerifyAndStripPublisherSignature(const std::string& path, const std::string& public_key_hex) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size < kSignatureTrailerSize) return false;
  std::vector<unsigned char> key;
  if (!FromHex(public_key_hex, key) || key.size() != 32) {
    BaseLog("The publisher key setting is no Ed25519 key");
    return false;
  }
  // The size check above keeps this unsigned subtraction from wrapping; a file of 5072 bytes has
  // 5000 bytes of content.
  const long long content = static_cast<long long>(size - kSignatureTrailerSize);
  char trailer[kSignatureTrailerSize];
  {
    std::ifstream in(path, std::ios::binary);
    in.seekg(content);
    if (!in.read(trailer, sizeof trailer)) return false;
  }
  if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0) return false;
  const std::string message = SignedDigestOfFile(path, content);
  if (message.empty()) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, hence the null type, and OpenSSL offers it only through the
  // one-shot call. The signature starts at byte 8 of the trailer, behind the magic.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(trailer + 8), 64,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (ok) {
    // If the cut fails the answer is false despite the good signature, because the file would
    // still carry its trailer.
    std::filesystem::resize_file(path, static_cast<uintmax_t>(content), ec);
    ok = !ec;
  }
  return ok;
}

}  // namespace j8
