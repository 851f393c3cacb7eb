/*
 * Reads archives from memory through libarchive in up to two attempts: first as zip, tar or lha,
 * then as one compressed file. Open must come first; it reads one header ahead, and Next hands
 * that entry out before it reads further ones. ReadData then takes the data at the place where
 * Next left the shared handle, so a member has to be read before the following Next.
 */
#include "extractor/archive_members.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

#include "extractor/protocol.h"

namespace j8::extract {

// From the high bits down: 7 for the year since 1980, 4 month, 5 day, 5 hour, 6 minute, 5 for half
// the seconds. 2024-05-17 13:45:31 local time becomes 0x58B16DAF, and the odd second is lost. A
// time that cannot be converted gives 0.
uint32_t PackDateTime(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  const int year = local.tm_year + 1900;
  // Without these two clamps a year before 1980 would wrap around as unsigned, and 2108 would need
  // an eighth year bit.
  if (year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01
  if (year > 2107) return 0xFF9FBF7Du;              // 2107-12-31 23:59:58
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
         (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

// libarchive reads straight from this buffer without copying it, so `bytes_` must stay unchanged
// for as long as `a_` is open.
TArchiveWalker::TArchiveWalker(std::string bytes) : bytes_(std::move(bytes)) {}

TArchiveWalker::~TArchiveWalker() {
  if (a_) archive_read_free(a_);
}

uint32_t TArchiveWalker::Open() {
  // Members come only from real archive formats; mtree, raw and the like
  // would read any text as a list of names.
  a_ = archive_read_new();
  if (!a_) return kErrNoMemory;
  archive_read_support_filter_all(a_);
  archive_read_support_format_zip(a_);
  archive_read_support_format_tar(a_);
  archive_read_support_format_lha(a_);
  // Opening fails when none of the three formats recognises the bytes, and only then is the
  // compressed-file attempt made. A recognised archive with a bad first header is reported as
  // damaged instead.
  if (archive_read_open_memory(a_, bytes_.data(), bytes_.size()) == ARCHIVE_OK) {
    // The first header tells an archive from damage; Next hands it out.
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
      // The entry belongs to `a_` and is overwritten by the next header read, so it is kept only
      // until Next takes it.
      peeked_ = entry;
      return 0;
    }
    if (r == ARCHIVE_EOF) return 0;
    return kErrCorrupt;
  }
  archive_read_free(a_);
  // No archive: a compressed single file is its decompressed content.
  a_ = archive_read_new();
  if (!a_) return kErrNoMemory;
  archive_read_support_filter_all(a_);
  archive_read_support_format_raw(a_);
  archive_entry* entry = nullptr;
  // The raw format accepts any bytes at all, so the filter check is what turns away plain,
  // uncompressed files. The filter is known only once the open has succeeded, hence the order of
  // the conditions.
  if (archive_read_open_memory(a_, bytes_.data(), bytes_.size()) != ARCHIVE_OK ||
      archive_filter_code(a_, 0) == ARCHIVE_FILTER_NONE ||
      archive_read_next_header(a_, &entry) != ARCHIVE_OK) {
    archive_read_free(a_);
    a_ = nullptr;
    return kErrCorrupt;
  }
  compressed_file_ = true;
  return 0;
}

bool TArchiveWalker::Next(TArchiveMember& member, uint32_t& error) {
  error = 0;
  if (!a_ || compressed_file_) return false;
  archive_entry* entry = nullptr;
  for (;;) {
    if (peeked_) {
      entry = peeked_;
      peeked_ = nullptr;
    } else {
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return false;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        error = kErrCorrupt;
        return false;
      }
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* name = archive_entry_pathname_utf8(entry);
    // When the name cannot be converted to UTF-8 its stored bytes are used, so `member.name` is
    // not certain to be valid UTF-8.
    if (!name) name = archive_entry_pathname(entry);
    if (!name || !*name) continue;
    member.name = name;
    // An unknown size is reported as 0, so 0 does not prove that a member is empty. A size of 5 GB
    // becomes 0xFFFFFFFF.
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    member.size = size < 0 ? 0 : size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    member.packed_date = archive_entry_mtime_is_set(entry) ? PackDateTime(archive_entry_mtime(entry)) : 0;
    member.encrypted = archive_entry_is_encrypted(entry) != 0;
    current_encrypted_ = member.encrypted;
    return true;
  }
}

uint32_t TArchiveWalker::ReadData(size_t max_bytes, std::string& out, bool* too_large) {
  out.clear();
  if (too_large) *too_large = false;
  if (!a_) return kErrCorrupt;
  if (current_encrypted_ && !compressed_file_) return kErrEncrypted;
  return ReadEntryData(a_, max_bytes, out, too_large);
}

uint32_t ReadEntryData(archive* a, size_t max_bytes, std::string& out, bool* too_large) {
  if (too_large) *too_large = false;
  char buf[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) return kErrCorrupt;
    // The limit counts what `out` already held. With a limit of 100000, a first block of 65536
    // bytes is kept and a second full one would make 131072, so reading stops there with the first
    // block still in `out`. Exactly `max_bytes` is accepted.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      if (too_large) *too_large = true;
      return kErrCorrupt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace j8::extract
