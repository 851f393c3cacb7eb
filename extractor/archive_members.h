#pragma once
// The members of an archive (zip and jar, tar compressed or not, lha) held
// in memory, one after the other; or the content of a single compressed
// file (".gz", ".bz2", ".xz", ".z"), which has no members. Untrusted input: damage ends the walk
// with an error code, never a crash. Thread: the owner's.
#include <cstdint>
#include <string>

struct archive;
struct archive_entry;

namespace j8::extract {

struct TArchiveMember {
  std::string name;          // path inside the archive
  uint32_t packed_date = 0;  // modification time, packed file-system form, local time
  uint32_t size = 0;         // bytes (clamped to 32 bits)
  bool encrypted = false;
};

class TArchiveWalker {
 public:
  // Takes the archive's bytes.
  explicit TArchiveWalker(std::string bytes);
  ~TArchiveWalker();
  TArchiveWalker(const TArchiveWalker&) = delete;
  TArchiveWalker& operator=(const TArchiveWalker&) = delete;

  // 0, or kErrCorrupt when the bytes are neither an archive nor a single
  // compressed file, or the archive is damaged at its first member.
  uint32_t Open();
  // The bytes are one compressed file: ReadData gives its content, Next
  // nothing.
  bool IsCompressedFile() const { return compressed_file_; }
  // The next member that is a regular file. False at the end; `error` is
  // kErrCorrupt when the archive is damaged there, else 0.
  bool Next(TArchiveMember& member, uint32_t& error);
  // The current member's bytes, at most `max_bytes`: 0, kErrCorrupt (damaged
  // or too large, then `too_large` when given is set) or kErrEncrypted.
  uint32_t ReadData(size_t max_bytes, std::string& out, bool* too_large = nullptr);

 private:
  std::string bytes_;
  archive* a_ = nullptr;
  archive_entry* peeked_ = nullptr;  // the first header, read by Open
  bool compressed_file_ = false;
  bool current_encrypted_ = false;
};

// A time as the packed file-system date of local time (years 1980 to 2107).
uint32_t PackDateTime(int64_t unix_seconds);

// Appends the data of the entry `a` stands at to `out`: 0, or kErrCorrupt
// when it is damaged or more than `max_bytes` in all (then `too_large`,
// when given, is set).
uint32_t ReadEntryData(archive* a, size_t max_bytes, std::string& out, bool* too_large = nullptr);

}  // namespace j8::extract
