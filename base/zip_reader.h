#pragma once
// The zip reader: takes entries out of a zip archive, also out of one stored
// complemented (every byte b kept as 255 - b, recognised by its first four
// bytes), in which case what it writes is complemented as well.
//
// Entry names are reduced to their last component (after the last "/", or
// after the last "\" when there is no "/"); empty names, "." and ".." are
// passed over, so nothing is ever written outside the target folder or the
// temp folder. Output is bounded (UnzipLimits): an entry that declares more
// than the entry limit is not extracted; one that inflates to more than it
// declares, or more than the total limit written by one call, ends the walk
// (the unfinished file is removed); each is logged; a nested archive is searched at
// most kMaxUnzipDepth levels down.
//
// Thread: no state between calls; calls on different threads are independent.
#include <cstddef>
#include <cstdint>
#include <string>

namespace j8 {

constexpr uint32_t kZipLocalSignature = 0x04034B50;
constexpr uint32_t kInvertedZipSignature = 0xFBFCB4AF;
constexpr int kMaxUnzipDepth = 8;

// The bounds of one call; tests lower them.
struct TUnzipLimits {
  uint64_t EntryBytes = 256ull << 20;
  uint64_t TotalBytes = 1ull << 30;
};
TUnzipLimits& UnzipLimits();

// Complements `count` bytes in place.
void ComplementBytes(void* buffer, size_t count);

// True when the file begins with the complemented local-header signature.
bool IsInvertedZipFile(const std::string& path);

// With `all_entries`, `target` is a folder and every entry is written into it
// (`out_path` the last file written). Without, `target` is an entry's file
// name (compared without regard to ASCII case); the first entry of that name
// is written to a new temp file (MakeTempFileName) and `out_path` is its
// path; with `recurse` nested ".zip" entries are searched too. `out_path` is
// empty when nothing was extracted.
void UnzipFile(const std::string& zip_file, const std::string& target, bool recurse, bool all_entries,
               std::string& out_path);

}  // namespace j8
