/*
 * Serves reads and writes through one 16384-byte buffer that covers the file offsets from start_
 * up to end_, with the cursor index_ moving over it. While reading, that range holds loaded bytes;
 * while writing, it is room, and the bytes from start_ to index_ are still pending. Read and Write
 * go through SetAccessMode, which flushes before the range changes its meaning. Seeks wait until
 * the next transfer, and SeekToBuffer skips them when file_pos_ already matches. The line source
 * at the end wraps such a file and treats a failed open as an empty one.
 */
#include "base/buffered_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log_sink.h"
#include "platform/files/win_error.h"

namespace j8 {
namespace {

std::mutex g_hook_mutex;
TBufferedFileErrorHook g_hook;

// Loads after a jump start and end on multiples of this, so it must divide the buffer size.
constexpr int64_t kAlign = 4096;
constexpr double kMillisPerDay = 86400000.0;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetBufferedFileErrorHook(TBufferedFileErrorHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
}

TBufferedFile::TBufferedFile(const std::string& file_name, uint16_t mode)
    : name_(file_name), data_(new uint8_t[kBufferSize]) {
  plat::Access access;
  plat::Disposition disposition;
  // The whole mode is compared before the mask below, which would otherwise reduce it to its two
  // access bits.
  if (mode == fmCreate) {
    access = plat::Access::kWrite;
    disposition = plat::Disposition::kCreateAlways;
  } else {
    switch (mode & 3) {
      case fmOpenRead:
        access = plat::Access::kRead;
        disposition = plat::Disposition::kOpenExisting;
        break;
      case fmOpenWrite:
        access = plat::Access::kWrite;
        disposition = plat::Disposition::kOpenAlways;
        break;
      case fmOpenReadWrite:
        access = plat::Access::kReadWrite;
        disposition = plat::Disposition::kOpenAlways;
        break;
      default:
        throw Exception("File mode not supported");
    }
  }
  file_ = plat::GetFileSystem().Open(file_name, access, disposition);
  if (!file_)
    throw Exception("Could not open buffered file (" + std::to_string(plat::LastError()) + "): " + file_name);
  can_read_ = access != plat::Access::kWrite;
  can_write_ = access != plat::Access::kRead;
  writing_ = access == plat::Access::kWrite;
  // For a writer end_ is the limit of the room. For a reader start_ == end_ means an empty buffer,
  // so the first Read loads.
  end_ = writing_ ? kBufferSize : 0;
}

TBufferedFile::~TBufferedFile() {
  if (!file_) return;
  // An exception leaving a destructor would end the program, so a failed last flush goes to the
  // log.
  try {
    Flush();
  } catch (const std::exception& e) {
    BaseLog(std::string(e.what()) + " (NON CRASH)");
  }
}

void TBufferedFile::RequireOpen() const {
  if (!file_) throw Exception("Buffered file is closed: " + name_);
}

void TBufferedFile::CloseAndThrow(const std::string& text, bool write_error) {
  // Releasing the handle first keeps the destructor from trying the same pending bytes again.
  file_.reset();
  if (write_error) throw EWriteError(text);
  throw Exception(text);
}

void TBufferedFile::SetAccessMode(bool writing) {
  if (writing_ == writing) return;
  if (!(can_read_ && can_write_))
    throw Exception("Cannot change access mode for buffered file (not read/write)");
  // Runs under the old mode: it writes pending output, or drops loaded bytes and the cached size.
  // A size cached while reading therefore cannot outlive a switch to writing.
  Flush();
  start_ = index_;
  // A new reader must start empty. With the writer's limit left in place, Read would take stale
  // buffer bytes for file content.
  end_ = writing ? index_ + kBufferSize : index_;
  writing_ = writing;
}

void TBufferedFile::SeekToBuffer() {
  RequireOpen();
  // Pending output belongs at start_, while a refill continues at end_, which Read then makes the
  // new start_.
  int64_t target = writing_ ? start_ : end_;
  if (file_pos_ == target) return;
  if (!file_->Seek(target)) CloseAndThrow("Cannot seek in buffered file", true);
  file_pos_ = target;
}

int64_t TBufferedFile::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  RequireOpen();
  // Taken before SetAccessMode changes them, so that the diagnostic below can show the state at
  // entry.
  const int64_t saved_file_pos = file_pos_, saved_count = count, saved_start = start_, saved_end = end_,
                saved_index = index_;
  SetAccessMode(false);
  auto* out = static_cast<uint8_t*>(buffer);

  if (index_ + count <= end_) {
    if (index_ < start_ || index_ - start_ > kBufferSize - 1)
      throw Exception("FIndex range error: " + std::to_string(index_) + ", " + std::to_string(start_));
    std::memcpy(out, data_.get() + (index_ - start_), static_cast<size_t>(count));
    index_ += count;
    return count;
  }

  int64_t result = 0;
  // Hand out what is still loaded; the cursor then stands at end_ and count is the remainder.
  if (index_ >= start_ && index_ < end_) {
    int64_t n = end_ - index_;
    std::memcpy(out, data_.get() + (index_ - start_), static_cast<size_t>(n));
    index_ += n;
    out += n;
    count -= n;
    result = n;
  }

  int64_t got;
  // If the request ends within one buffer length after end_, load a full buffer from there. This
  // also covers short forward jumps: cursor 5000 with an empty buffer at 0 loads from offset 0.
  if (index_ + count <= end_ + kBufferSize) {
    SeekToBuffer();
    got = file_->Read(data_.get(), kBufferSize);
  } else {
    // Farther away, load just the aligned blocks around the request. Cursor 40000 and count 100
    // give end_ = 36864 and span = 4096.
    end_ = index_ / kAlign * kAlign;
    int64_t span = (index_ + count + kAlign - 1) / kAlign * kAlign - end_;
    // The span cannot fit, so the bytes go straight to the caller and the buffer is left empty at
    // the new cursor.
    if (span > kBufferSize) {
      RequireOpen();
      if (!file_->Seek(index_)) CloseAndThrow("Cannot seek in buffered file to read data", true);
      got = file_->Read(out, static_cast<size_t>(count));
      if (got < 0) got = 0;
      index_ += got;
      start_ = end_ = index_;
      file_pos_ = index_;
      return result + got;
    }
    SeekToBuffer();
    got = file_->Read(data_.get(), static_cast<size_t>(span));
  }
  if (got < 0) got = 0;
  start_ = end_;
  end_ += got;
  file_pos_ = end_;

  // At the end of the file this shortens the copy, down to 0. With the cursor beyond the end it
  // turns negative: 5 - 100 = -95 for a 5-byte file, which raises the error below.
  if (index_ + count > end_) count = end_ - index_;
  if (count < 0 || index_ < start_ || index_ - start_ + count > kBufferSize) {
    ERangeError error("Range check error");
    // The hook is copied under the lock and called after its release, so a hook that installs
    // another one does not deadlock.
    TBufferedFileErrorHook hook;
    {
      std::lock_guard<std::mutex> lock(g_hook_mutex);
      hook = g_hook;
    }
    if (hook) {
      char text[1024];
      // The names with a leading "i" are the values at entry, the others those at the failure. A
      // long file name is cut at the buffer's size.
      std::snprintf(text, sizeof text,
                    "FName=%s,FCurBufIdx=%d,iFilePos=%lld,iDataSize=%lld,iIndex=%lld,iStartIndex=%lld,"
                    "iEndIndex=%lld,dataSize=%lld,Index=%lld,StartIndex=%lld,EndIndex=%lld,FFilePos=%lld,"
                    "Result=%lld (NON CRASH)",
                    BaseName(name_).c_str(), 0, static_cast<long long>(saved_file_pos),
                    static_cast<long long>(saved_count), static_cast<long long>(saved_index),
                    static_cast<long long>(saved_start), static_cast<long long>(saved_end),
                    static_cast<long long>(count), static_cast<long long>(index_),
                    static_cast<long long>(start_), static_cast<long long>(end_),
                    static_cast<long long>(file_pos_), static_cast<long long>(result));
      hook(text, error);
    }
    throw error;
  }
  std::memcpy(out, data_.get() + (index_ - start_), static_cast<size_t>(count));
  index_ += count;
  return result + count;
}

// Returns false at the end of the file and then leaves c unchanged. A writing buffer is excluded
// from the short path because its range is not file content; Read flushes it first.
bool TBufferedFile::ReadByte(char& c) {
  // The common case straight from the buffer; the rest through Read.
  if (!writing_ && index_ >= start_ && index_ < end_) {
    c = static_cast<char>(data_[static_cast<size_t>(index_ - start_)]);
    ++index_;
    return true;
  }
  return Read(&c, 1) == 1;
}

void TBufferedFile::ReadLine(std::string& line) {
  line.clear();
  char c;
  while (ReadByte(c)) {
    if (c == '\n') return;
    if (c == '\r') {
      // The result is ignored, since a CR as the very last byte also ends the line.
      ReadByte(c);
      return;
    }
    line.push_back(c);
  }
}

void TBufferedFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  RequireOpen();
  SetAccessMode(true);
  if (index_ + count > end_) {
    // Afterwards start_ equals index_, so anything shorter than a whole buffer fits and is copied
    // below.
    Flush();
    if (count >= kBufferSize) {
      SeekToBuffer();
      if (file_->Write(buffer, static_cast<size_t>(count)) != count)
        CloseAndThrow("Could not write to buffered file: " + name_, false);
      index_ += count;
      start_ = index_;
      end_ = index_ + kBufferSize;
      file_pos_ = index_;
      return;
    }
  }
  std::memcpy(data_.get() + (index_ - start_), buffer, static_cast<size_t>(count));
  index_ += count;
}

void TBufferedFile::WriteInteger(int32_t value) {
  // Shifting the unsigned value gives the same bytes on any host, also for negative numbers.
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
  Write(bytes, 4);
}

void TBufferedFile::Flush() {
  if (!writing_) {
    // The cursor stays where it is; the next Read loads again from there.
    start_ = end_ = index_;
    cached_size_ = -1;
    return;
  }
  if (index_ > start_) {
    SeekToBuffer();
    int64_t pending = index_ - start_;
    int64_t written = file_->Write(data_.get(), static_cast<size_t>(pending));
    // A short write counts as a failure, and the message carries both lengths.
    if (written != pending) {
      char counts[96];
      std::snprintf(counts, sizeof counts, "(len=%lld,count=%lld,gle=%u)", static_cast<long long>(pending),
                    static_cast<long long>(written < 0 ? 0 : written), plat::LastError());
      CloseAndThrow("Could not flush buffered file: " + name_ + counts, false);
    }
    file_pos_ = index_;
  }
  start_ = index_;
  end_ = index_ + kBufferSize;
}

void TBufferedFile::Close() {
  if (!file_) return;
  Flush();
  file_.reset();
}

void TBufferedFile::SetPosition(int64_t pos) {
  if (writing_) {
    // Pending bytes belong to the old offset and must go out before start_ moves.
    Flush();
    start_ = index_ = pos;
    end_ = pos + kBufferSize;
    return;
  }
  index_ = pos;
  // Going back before the buffer empties it at the block holding pos: 30000 gives 28672. A later
  // pos keeps the buffer, and Read decides whether it still helps.
  if (pos < start_) start_ = end_ = pos / kAlign * kAlign;
}

int64_t TBufferedFile::GetSize() {
  if (cached_size_ >= 0) return cached_size_;
  if (writing_) Flush();
  plat::FileInfo info;
  if (!file_ || !file_->Stat(info)) throw Exception("Size property not available: " + name_);
  // Not cached while writing, as later writes can change the size.
  if (!writing_) cached_size_ = info.size;
  return info.size;
}

bool TBufferedFile::GetFileInformation(plat::FileInfo& info) {
  if (writing_) Flush();
  return file_ && file_->Stat(info);
}

TDateTime TBufferedFile::GetLastWriteTime() {
  plat::FileInfo info;
  if (!file_ || !file_->Stat(info)) return 0;
  // The nanoseconds are cut to whole milliseconds, then turned into days and added to the day
  // number of 1970-01-01.
  return kUnixEpochDateTime + static_cast<double>(info.mtime_unix_ns / 1000000) / kMillisPerDay;
}

TBufferedDataFile::TBufferedDataFile(const std::string& file_name) {
  try {
    file_ = std::make_unique<TBufferedFile>(file_name, fmOpenRead);
  } catch (const std::exception&) {
    file_.reset();
  }
}

void TBufferedDataFile::SetPosition(int32_t pos) {
  // The cast comes before widening, so -1 means offset 4294967295 and not a negative one.
  if (file_) file_->SetPosition(static_cast<uint32_t>(pos));
}

int32_t TBufferedDataFile::GetPosition() {
  return file_ ? static_cast<int32_t>(static_cast<uint32_t>(file_->GetPosition())) : 0;
}

// At or beyond the end: a cursor past the end (a stored position in a file
// that has shrunk since) must not read as more lines.
bool TBufferedDataFile::AtEnd() {
  return !file_ || file_->GetPosition() >= file_->GetSize();
}

void TBufferedDataFile::ReadLine(uint8_t& status, std::string& line) {
  // Also 0 without a file or at the end, so callers must ask AtEnd to tell an empty line from no
  // line.
  status = 0;
  if (file_)
    file_->ReadLine(line);
  else
    line.clear();
}

}  // namespace j8
