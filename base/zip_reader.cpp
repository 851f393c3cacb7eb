/*
 * Extracts regular files from a zip archive that libarchive reads front to back through a
 * callback, which complements the bytes first when the archive is stored that way. UnzipFile
 * starts a recursive walk. The walk either writes the entries asked for or copies a nested archive
 * to a temp file, searches that and deletes it. All levels share one byte counter, so nested
 * copies count towards the total limit too. Failures are not thrown: the caller learns the outcome
 * from the output path.
 */
#include "base/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/log_sink.h"
#include "base/str_utils.h"
#include "base/temp_file.h"

namespace j8 {
namespace {

// The state that libarchive hands back to the read callback. It lives on the heap, so the
// recursive walk does not put 64 KB on the stack per level.
struct TSource {
  FILE* file = nullptr;
  bool inverted = false;
  char buffer[65536];
};

// The block returned must stay valid until the next call, hence the buffer in the source. A count
// of 0 tells libarchive that the input has ended.
la_ssize_t ReadSource(struct archive*, void* data, const void** block) {
  auto* src = static_cast<TSource*>(data);
  const size_t n = std::fread(src->buffer, 1, sizeof src->buffer, src->file);
  if (src->inverted) ComplementBytes(src->buffer, n);
  *block = src->buffer;
  return static_cast<la_ssize_t>(n);
}

// The entry's file name: after the last "/", or the last "\" without "/".
std::string EntryFileName(const char* path) {
  if (!path) return {};
  std::string name = path;
  // "docs\b.txt" gives "b.txt", but "a/b\c" gives "b\c", because a "/" takes precedence.
  size_t cut = name.rfind('/');
  if (cut == std::string::npos) cut = name.rfind('\\');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (name == "." || name == "..") return {};
  // The lengths differ only when a folder part was cut off. Of those names, the ones containing
  // ".." are logged.
  if (name.size() != std::strlen(path)) {
    const std::string full = path;
    if (full.find("..") != std::string::npos) BaseLog("Zip: entry \"" + full + "\" written as \"" + name + "\"");
  }
  return name;
}

bool SameFileName(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// Holds a copy of the limits taken when the call starts, so a later change to UnzipLimits does not
// affect a walk under way.
struct TWalk {
  const TUnzipLimits limits = UnzipLimits();
  uint64_t written = 0;
};

// Writes the current entry's data to `path` (complemented when asked);
// false when it could not be written whole.
bool WriteEntry(struct archive* a, struct archive_entry* e, const std::string& path, bool invert, TWalk& walk) {
  // An entry larger than it says, or than any file the reader writes, is cut
  // off: a small archive may inflate to gigabytes.
  uint64_t allowed = walk.limits.EntryBytes;
  // A streamed entry may not state its size. The entry limit then applies alone.
  if (archive_entry_size_is_set(e)) {
    const uint64_t declared = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
    if (declared > allowed) {
      BaseLog("Zip: " + path + " would be larger than a file the reader writes; not extracted");
      return false;
    }
    allowed = declared;
  }
  // An existing file is truncated, so of two entries with the same last name the later one
  // remains. O_NOFOLLOW makes the open fail when the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char buf[65536];
  uint64_t entry = 0;
  bool ok = true;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    // Counts before writing, so the block that crosses a limit never reaches the disk.
    entry += static_cast<uint64_t>(n);
    walk.written += static_cast<uint64_t>(n);
    if (entry > allowed || walk.written > walk.limits.TotalBytes) {
      BaseLog("Zip: " + path + " exceeds the size allowed for an extracted file; extraction stopped");
      ok = false;
      break;
    }
    // The archive bytes were already complemented on the way in so that they could be unpacked.
    // This turns the unpacked data back into the stored form.
    if (invert) ComplementBytes(buf, static_cast<size_t>(n));
    // write may take fewer bytes than offered, so the rest is offered again.
    for (la_ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // A write error may be reported as late as close, so a failed close also discards the file.
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// One walk over the archive; answers true when the walk should stop (the
// single entry was found, or an error ended it).
void Walk(const std::string& zip_file, const std::string& target, bool recurse, bool all_entries, int depth,
          TWalk& walk, std::string& out_path) {
  auto src = std::make_unique<TSource>();
  src->file = std::fopen(zip_file.c_str(), "rbe");
  if (!src->file) return;
  unsigned char sig[4] = {0, 0, 0, 0};
  if (std::fread(sig, 1, 4, src->file) == 4) {
    // Puts the bytes together low byte first. The last one is widened to unsigned before the
    // shift, since a value such as 0xFB would not fit a signed int at bit 24.
    const uint32_t v = sig[0] | (sig[1] << 8) | (sig[2] << 16) | (static_cast<uint32_t>(sig[3]) << 24);
    src->inverted = v == kInvertedZipSignature;
  }
  // The callback must deliver the archive from its first byte, so the four bytes just read are
  // given back.
  std::rewind(src->file);
  struct archive* a = archive_read_new();
  archive_read_support_format_zip_streamable(a);
  if (archive_read_open(a, src.get(), nullptr, ReadSource, nullptr) != ARCHIVE_OK) {
    archive_read_free(a);
    std::fclose(src->file);
    return;
  }
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a, &entry);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) break;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0) continue;
    const std::string name = EntryFileName(archive_entry_pathname(entry));
    if (name.empty()) continue;
    // A nested archive is searched and not compared with the target itself. At the depth limit it
    // is treated as an ordinary entry. The ending is matched with case, so ".ZIP" is not opened.
    if (recurse && !all_entries && depth < kMaxUnzipDepth && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".zip") == 0) {
      const std::string inner = MakeTempFileName(name, false);
      // For a complemented outer archive the copy is written complemented too. The inner walk then
      // recognises it by its first bytes and complements what it extracts in turn.
      if (!WriteEntry(a, entry, inner, src->inverted, walk)) break;
      std::string found;
      Walk(inner, target, true, false, depth + 1, walk, found);
      ::unlink(inner.c_str());
      if (!found.empty()) {
        out_path = found;
        break;
      }
      continue;
    }
    if (!all_entries && !SameFileName(name, target)) continue;
    const std::string path = all_entries ? target + "/" + name : MakeTempFileName(name, false);
    if (!WriteEntry(a, entry, path, src->inverted, walk)) {
      out_path.clear();
      break;
    }
    out_path = path;
    if (!all_entries) break;
  }
  archive_read_free(a);
  std::fclose(src->file);
}

}  // namespace

TUnzipLimits& UnzipLimits() {
  static TUnzipLimits limits;
  return limits;
}

void ComplementBytes(void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  // ~ works on int, so the cast brings the result back to one byte. Applying the function twice
  // restores the data.
  for (size_t i = 0; i < count; ++i) p[i] = static_cast<unsigned char>(~p[i]);
}

bool IsInvertedZipFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  unsigned char sig[4] = {0, 0, 0, 0};
  const bool read = std::fread(sig, 1, 4, f) == 4;
  std::fclose(f);
  const uint32_t v = sig[0] | (sig[1] << 8) | (sig[2] << 16) | (static_cast<uint32_t>(sig[3]) << 24);
  return read && v == kInvertedZipSignature;
}

void UnzipFile(const std::string& zip_file, const std::string& target, bool recurse, bool all_entries,
               std::string& out_path) {
  // Cleared first because the walk leaves the path alone when it cannot open the archive or finds
  // nothing.
  out_path.clear();
  TWalk walk;
  Walk(zip_file, target, recurse, all_entries, 0, walk, out_path);
}

}  // namespace j8
