#pragma once
// The files the server hands out by name, kept inside their folders, and its
// log file.
//
// Thread: any (no shared state).
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace j8 {

// A requested file name made safe to look up: every "\" becomes "/" first;
// refused (nullopt) when empty, starting with "/", holding ":", "..", a NUL
// or any other control byte.
std::optional<std::string> CleanFileName(const std::string& name);

// `folder` + `name` (a name CleanFileName accepted) when that is a regular
// file whose real path lies inside the folder's real path (so a link cannot
// lead out of it); "" otherwise. The name is joined as text, never as a
// path that could replace the folder.
std::string FileInside(const std::string& folder, const std::string& name);

// server.log: one line per event, "m/dd/yyyy h:nn:ss " + (peer + " ") +
// text, in local time. The file is private (mode 0600) and starts again when
// it has grown past kServerLogMaxBytes. Lines are written in batches: at
// Flush (the server's poll), when 64 KiB wait, and at the end. Errors are
// ignored.
inline constexpr long kServerLogMaxBytes = 1048576;
class TServerLogFile {
 public:
  explicit TServerLogFile(std::string path) : path_(std::move(path)) {}
  ~TServerLogFile();
  TServerLogFile(const TServerLogFile&) = delete;
  TServerLogFile& operator=(const TServerLogFile&) = delete;
  void Write(const std::string& text, const std::string& peer);
  void Flush();

 private:
  std::string path_;
  int fd_ = -1;
  long size_ = 0;
  std::time_t stamp_time_ = 0;
  std::string stamp_;
  std::string pending_;
};
// The line's time stamp, for a given time (local time).
std::string ServerLogTime(std::time_t t);

}  // namespace j8
