#pragma once
// TSFMemMap: a whole file mapped into memory read-only, so that a loader can
// walk it without reading it. Belongs to one thread.
#include <cstdint>
#include <memory>
#include <string>

#include "base/exception.h"
#include "platform/files/file_system.h"

namespace j8 {

// The mapping failed for another reason than lack of resources.
class EMemMapOpenException : public Exception {
 public:
  using Exception::Exception;
};

// The mapping failed for lack of memory, disk, handles or quota.
class EMemMapUserError : public Exception {
 public:
  using Exception::Exception;
};

class TSFMemMap {
 public:
  TSFMemMap() = default;
  ~TSFMemMap() { Close(); }
  TSFMemMap(const TSFMemMap&) = delete;
  TSFMemMap& operator=(const TSFMemMap&) = delete;

  // Maps `file_name` (any earlier mapping is closed first). A missing or
  // empty file gives true with nothing mapped and size 0. Throws
  // EMemMapUserError "Out of resources (<step>=<code>): <name>" or
  // EMemMapOpenException "Could not open memmap (<step>=<code>): <name>",
  // the step being "open", "GetFileSize(<high>,<low>)" (a file of 2 GB or
  // more) or "mmap".
  bool Open(const std::string& file_name);
  void Close();

  uint32_t GetSize() const { return size_; }
  // The number of whole 32-bit words.
  uint32_t GetCount() const { return size_ / 4; }
  // Addresses inside the view; no bounds are checked: the caller keeps
  // `index` < GetCount() and `offset` < GetSize().
  const uint8_t* GetWordPtr(uint32_t index) const { return GetPtr(4 * index); }
  const uint8_t* GetPtr(uint32_t offset) const { return region_->Data() + offset; }

 private:
  std::unique_ptr<plat::File> file_;
  std::unique_ptr<plat::MappedRegion> region_;
  uint32_t size_ = 0;
};

}  // namespace j8
