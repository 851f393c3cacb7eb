#pragma once
// TBufferedFile: a file read and written through one 16 KB buffer with 64-bit
// positions, so that readers can take a few bytes or one line at a time
// without a system call per read. TBufferedData: an abstract line source;
// TBufferedDataFile: that source over a file.
//
// A TBufferedFile belongs to one thread. Errors are exceptions; after a failed
// seek, write or flush the file is closed and the object can only be freed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/date_utils.h"
#include "base/exception.h"
#include "base/file_mode.h"
#include "platform/files/file_system.h"

namespace j8 {

class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// Called by Read with a diagnostic text and the range error before the error
// is raised. Installed once, before other threads start.
using TBufferedFileErrorHook = std::function<void(const std::string& text, const std::exception& e)>;
void SetBufferedFileErrorHook(TBufferedFileErrorHook hook);

class TBufferedFile {
 public:
  static constexpr int64_t kBufferSize = 16384;

  // Opens `file_name`. fmCreate creates it anew for writing (truncating an
  // existing one); otherwise the lowest two bits of `mode` decide:
  // fmOpenRead an existing file for reading, fmOpenWrite for writing
  // (created when missing, not truncated), fmOpenReadWrite for both (created
  // when missing; the buffer starts reading). The cursor starts at 0.
  // Throws "File mode not supported" for the access bits 3, and
  // "Could not open buffered file (<code>): <name>" when the open fails.
  TBufferedFile(const std::string& file_name, uint16_t mode);
  // Writes out a writing buffer (a failure is logged, not thrown) and closes.
  ~TBufferedFile();
  TBufferedFile(const TBufferedFile&) = delete;
  TBufferedFile& operator=(const TBufferedFile&) = delete;

  const std::string& FileName() const { return name_; }

  int64_t GetPosition() const { return index_; }
  void SetPosition(int64_t pos);
  // The file's size; cached while reading until Flush.
  int64_t GetSize();
  // Facts of the open file (a writing buffer is written out first).
  bool GetFileInformation(plat::FileInfo& info);
  // Last write time in UTC, 0 when it cannot be read.
  TDateTime GetLastWriteTime();

  // Copies up to `count` bytes from the cursor; fewer only at the file's end.
  // Throws ERangeError when the copy's range does not hold (the cursor stands
  // beyond the file's end or beyond the buffer).
  int64_t Read(void* buffer, int64_t count);
  // The bytes up to LF, or up to CR (the byte after a CR is dropped, whatever
  // it is), or up to the end of the file; an empty line at the end.
  void ReadLine(std::string& line);

  void Write(const void* buffer, int64_t count);
  // The 4 bytes of `value`, little-endian.
  void WriteInteger(int32_t value);
  // Writes out a writing buffer; empties a reading buffer and forgets the
  // cached size.
  void Flush();
  // Flush and close, raising when the last bytes cannot be written.
  void Close();

 private:
  void SetAccessMode(bool writing);
  void SeekToBuffer();
  void RequireOpen() const;
  [[noreturn]] void CloseAndThrow(const std::string& text, bool write_error);
  bool ReadByte(char& c);

  std::string name_;
  std::unique_ptr<plat::File> file_;
  bool can_read_ = false;
  bool can_write_ = false;
  int64_t cached_size_ = -1;
  int64_t file_pos_ = 0;  // where the handle's file pointer stands
  bool writing_ = false;
  int64_t index_ = 0;  // the cursor
  int64_t start_ = 0;  // file offset of data_[0]
  int64_t end_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

// An abstract source of lines (over a file, or a socket).
class TBufferedData {
 public:
  virtual ~TBufferedData() = default;
  virtual void SetPosition(int32_t pos) = 0;
  virtual int32_t GetPosition() = 0;
  virtual bool HasMore() = 0;
  virtual void ReadLine(uint8_t& status, std::string& line) = 0;
  virtual bool AtEnd() = 0;

  // The identifier of the last record taken from the source.
  void SetLastID(int32_t value) { last_id_ = value; }
  int32_t GetLastID() const { return last_id_; }

 private:
  int32_t last_id_ = 0;
};

// Lines of a file. A file that cannot be opened is a source at its end.
class TBufferedDataFile : public TBufferedData {
 public:
  explicit TBufferedDataFile(const std::string& file_name);

  // The cursor at `pos` taken as an unsigned 32-bit offset.
  void SetPosition(int32_t pos) override;
  // The low 32 bits of the cursor.
  int32_t GetPosition() override;
  bool HasMore() override { return !AtEnd(); }
  // Status 0 and the next line.
  void ReadLine(uint8_t& status, std::string& line) override;
  // True when the cursor stands at (or beyond) the end of the file.
  bool AtEnd() override;

 private:
  std::unique_ptr<TBufferedFile> file_;
};

}  // namespace j8
