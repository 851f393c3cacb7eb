#pragma once
// The publisher's signature on downloaded program files. A signed file is
// its content followed by a 72-byte trailer: the 8 bytes "J8SIG" 01 00 00
// and an Ed25519 signature over the text "J8-update-v1" followed by the
// SHA-256 digest of the content. The publisher's public key is a setting
// ([Upgrades] PublisherKey, 64 hexadecimal digits, administrator override
// allowed) whose default is the product's own key.
//
// Thread: any.
#include <string>

namespace j8 {

inline constexpr const char* kDefaultPublisherKey =
    "f54f0434b90efcb7b25a118c4840a7fe237a56575bfa2083f99361fdcdbf2fa6";
inline constexpr size_t kSignatureTrailerSize = 72;

// True when the file at `path` carries a valid signature of the key
// `public_key_hex`. On success the trailer is cut off, so that the file is
// exactly the signed content. Never throws; a file that cannot be read, a
// key that is no key or a wrong signature answer false.
bool VerifyAndStripPublisherSignature(const std::string& path, const std::string& public_key_hex);

// The digest text the signature covers: "J8-update-v1" + SHA-256 of the
// `size` first bytes of the file. Empty when the file cannot be read.
std::string SignedDigestOfFile(const std::string& path, long long size);

}  // namespace j8
