#pragma once
// TIORedirect: the byte source the document viewer reads a file through. It
// undoes the complement of stored attachments (every byte b stored as
// 255 - b) as it reads, holds files up to 1 MiB in memory so the file on
// disk may go, and cuts a long load short on user input or after about a
// second, pretending the file ends where reading got to; the viewer then
// reloads it in full a second later.
//
// Result codes: 0 ok, -1 not possible, -5 no such file or too large, -7 an
// information id not answered, -10 the answer for id 4.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace j8::plat {

class TIORedirect {
 public:
  // `input_pending`: whether a key or button press waits; `tick`: a clock
  // in milliseconds; `reload`: arms the viewer's full reload.
  struct THooks {
    std::function<bool()> input_pending;
    std::function<uint32_t()> tick;
    std::function<void()> reload;
  };
  TIORedirect(THooks hooks, bool whole_file_allowed);
  ~TIORedirect();
  TIORedirect(const TIORedirect&) = delete;
  TIORedirect& operator=(const TIORedirect&) = delete;

  int Open(const std::string& path);
  int Close();
  int Read(void* data, int size, int* count);
  int Write(const void*, int, int*) { return -1; }
  int Seek(int16_t from, int64_t offset);
  int Tell(int64_t* offset) const;
  int GetInfo(int id, std::string* out) const;
  // A file the document refers to, in the primary file's folder: a plain
  // file name only (no folder part, not ".."). At most one.
  int GenSecond(const std::string& name, std::string* spec, int* spec_type, TIORedirect** second);

  void StartTiming();
  void StopTiming() { timing_ = false; }
  bool IsReadingFromDisk() const { return fd_ >= 0 && !in_memory_; }
  bool IsCutShort() const { return cut_short_; }
  bool Inverted = false;
  uint32_t Size() const { return size_; }

  static constexpr uint32_t kMemoryLimit = 1048576;
  static constexpr uint32_t kSizeLimit = 0x1FFFFFF;

 private:
  THooks hooks_;
  bool whole_file_allowed_;
  std::string path_;
  uint32_t size_ = 0, position_ = 0, high_water_ = 0;
  bool cut_short_ = false, in_memory_ = false, timing_ = false;
  uint32_t start_tick_ = 0;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<TIORedirect> second_;
};

// Reads a whole file through a redirection (no timing): its bytes, or
// nothing when it cannot be opened or is too large.
bool ReadAllThrough(const std::string& path, bool inverted, std::string& bytes);

}  // namespace j8::plat
