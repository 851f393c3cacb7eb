/*
 * Serves reads from one of two sources: a buffer filled when the file is opened, or the open
 * descriptor. Open picks the source, Read and Seek move one shared position, and Close releases
 * the descriptor and the second file. The code keeps position_ <= high_water_ <= size_; a cut
 * lowers size_ to high_water_, so positions already reached stay valid. Inverted must be set
 * before Open, because a buffered file is complemented once, while it is loaded.
 */
#include "platform/viewer/io_redirect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace j8::plat {

TIORedirect::TIORedirect(THooks hooks, bool whole_file_allowed)
    : hooks_(std::move(hooks)), whole_file_allowed_(whole_file_allowed) {}

TIORedirect::~TIORedirect() { Close(); }

int TIORedirect::Open(const std::string& path) {
  Close();
  position_ = high_water_ = 0;
  cut_short_ = false;
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return -5;
  struct stat st {};
  // Only regular files below the limit pass, the largest having 33554430 bytes, so sizes and
  // positions fit 32 bits.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) >= kSizeLimit) {
    Close();
    return -5;
  }
  size_ = static_cast<uint32_t>(st.st_size);
  if (whole_file_allowed_ && size_ <= kMemoryLimit) {
    if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(kMemoryLimit);
    uint32_t got = 0;
    while (got < size_) {
      const ssize_t r = ::pread(fd_, buffer_.get() + got, size_ - got, got);
      if (r <= 0) break;
      got += static_cast<uint32_t>(r);
    }
    // A file that could not be loaded in full keeps its descriptor and is read from disk instead.
    if (got == size_) {
      if (Inverted)
        for (uint32_t i = 0; i < size_; ++i) buffer_[i] = static_cast<uint8_t>(~buffer_[i]);
      in_memory_ = true;
      ::close(fd_);
      fd_ = -1;
    }
  }
  return 0;
}

int TIORedirect::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_memory_ = false;
  // A pointer handed out by GenSecond ends here. path_ stays, so GetInfo still answers after
  // closing.
  second_.reset();
  return 0;
}

void TIORedirect::StartTiming() {
  timing_ = true;
  start_tick_ = hooks_.tick ? hooks_.tick() : 0;
}

int TIORedirect::Read(void* data, int size, int* count) {
  if (!cut_short_ && high_water_ < size_) {
    const bool input = hooks_.input_pending && hooks_.input_pending();
    // The unsigned difference survives a clock wrap: start 4294967000 and now 704 give 1000, which
    // is late.
    const bool late = timing_ && hooks_.tick && hooks_.tick() - start_tick_ > 999;
    if (input || late) {
      // With 300000 bytes and 65536 reached, the size becomes 65536 and the next read there gives
      // 0 bytes, which the viewer takes for the end. cut_short_ keeps this from happening again
      // before the next Open.
      size_ = high_water_;
      cut_short_ = true;
      if (hooks_.reload) hooks_.reload();
    }
  }
  uint32_t n = 0;
  const uint32_t want = size < 0 ? 0 : static_cast<uint32_t>(size);
  if (position_ < size_) {
    n = std::min(size_ - position_, want);
    if (in_memory_) {
      std::memcpy(data, buffer_.get() + position_, n);
    } else if (fd_ >= 0 && n > 0) {
      const ssize_t r = ::pread(fd_, data, n, position_);
      n = r > 0 ? static_cast<uint32_t>(r) : 0;
      if (Inverted)
        for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(~static_cast<uint8_t*>(data)[i]);
    } else {
      n = 0;
    }
  }
  position_ += n;
  high_water_ = std::max(high_water_, position_);
  if (count) *count = static_cast<int>(n);
  return 0;
}

int TIORedirect::Seek(int16_t from, int64_t offset) {
  int64_t target;
  switch (from) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(position_) + offset; break;
    case 2: target = static_cast<int64_t>(size_) + offset; break;
    default: return -1;
  }
  if (target < 0 || target > static_cast<int64_t>(size_)) return -1;
  if (!in_memory_ && fd_ < 0) return -1;
  position_ = static_cast<uint32_t>(target);
  // A seek counts as progress too, so a later cut cannot put the end before this position.
  high_water_ = std::max(high_water_, position_);
  return 0;
}

int TIORedirect::Tell(int64_t* offset) const {
  if (!in_memory_ && fd_ < 0) return -1;
  if (offset) *offset = position_;
  return 0;
}

int TIORedirect::GetInfo(int id, std::string* out) const {
  if (id == 4) return -10;
  if (id == 3) {
    const size_t d = path_.find_last_of("/\\");
    if (d == std::string::npos) return -7;
    const std::string part = path_.substr(d + 1);
    // A name of 256 bytes or more gives an empty string, still with result 0.
    if (out) *out = part.size() >= 256 ? std::string() : part;
    return 0;
  }
  if (id == 6) {
    if (out) *out = path_.size() >= 256 ? std::string() : path_;
    return 0;
  }
  return -7;
}

int TIORedirect::GenSecond(const std::string& name, std::string* spec, int* spec_type, TIORedirect** second) {
  if (spec) spec->clear();
  if (second) *second = nullptr;
  const size_t d = path_.find_last_of("/\\");
  if (second_ || d == std::string::npos) return -1;
  // The name comes from the document: a plain name in the same folder only.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return -1;
  if (spec) *spec = path_.substr(0, d + 1) + name;
  if (spec_type) *spec_type = 13;
  // It is handed out unopened and stays owned by this object; another call fails until Close or
  // Open drops it.
  second_ = std::make_unique<TIORedirect>(hooks_, false);
  second_->Inverted = Inverted;
  if (second) *second = second_.get();
  return 0;
}

bool ReadAllThrough(const std::string& path, bool inverted, std::string& bytes) {
  TIORedirect r({}, true);
  r.Inverted = inverted;
  if (r.Open(path) != 0) return false;
  bytes.resize(r.Size());
  int got = 0;
  size_t at = 0;
  // Larger files come in pieces of up to 1 MiB. A file that ends early leaves `at` below the size,
  // and the string is cut to it.
  while (at < bytes.size() && r.Read(bytes.data() + at, static_cast<int>(std::min<size_t>(bytes.size() - at, 1 << 20)), &got) == 0 && got > 0)
    at += static_cast<size_t>(got);
  bytes.resize(at);
  return true;
}

}  // namespace j8::plat
