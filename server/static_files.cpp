/*
 * Checks requested file names, finds them inside a folder, and collects log lines for writing in
 * batches. A name goes through CleanFileName first, which judges its text alone; FileInside then
 * asks the file system where it really leads. Log lines gather in memory and reach the disk in
 * Flush, which opens the file on first use.
 */
#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace j8 {
namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::mutex g_log_mutex;

}  // namespace

std::optional<std::string> CleanFileName(const std::string& name) {
  std::string n = name;
  // Done before the checks, so that "\\etc" is refused as "/etc" is.
  for (char& c : n)
    if (c == '\\') c = '/';
  if (n.empty() || n[0] == '/' || n.find(':') != std::string::npos || n.find("..") != std::string::npos)
    return std::nullopt;
  for (char c : n)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return std::nullopt;
  return n;
}

std::string FileInside(const std::string& folder, const std::string& name) {
  if (folder.empty()) return std::string();
  const std::string base = RealPath(folder);
  if (base.empty()) return std::string();
  std::string joined = folder;
  if (joined.back() != '/') joined += '/';
  joined += name;
  struct stat st {};
  if (::stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  const std::string real = RealPath(joined);
  // The slash after the base matters: with base /srv/app, the path /srv/application/x shares the
  // prefix but lies outside.
  if (real.size() <= base.size() + 1 || real.compare(0, base.size(), base) != 0 || real[base.size()] != '/')
    return std::string();
  return joined;
}

std::string ServerLogTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%02d/%04d %d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

TServerLogFile::~TServerLogFile() {
  Flush();
  if (fd_ >= 0) ::close(fd_);
}

void TServerLogFile::Write(const std::string& text, const std::string& peer) {
  if (path_.empty()) return;
  const std::time_t now = std::time(nullptr);
  // The stamp is formatted once per second and reused for the lines that fall within it.
  if (now != stamp_time_) {
    stamp_time_ = now;
    stamp_ = ServerLogTime(now);
  }
  pending_ += stamp_;
  pending_ += ' ';
  if (!peer.empty()) pending_ += peer + " ";
  // Line breaks in the text become spaces, so one event cannot look like two lines.
  for (char c : text) pending_ += (c == '\r' || c == '\n') ? ' ' : c;
  pending_ += '\n';
  if (pending_.size() >= 64 * 1024) Flush();
}

void TServerLogFile::Flush() {
  if (pending_.empty()) return;
  std::lock_guard lock(g_log_mutex);
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      // The batch is dropped so that it cannot grow without end; fd_ stays negative, so the next
      // Flush tries to open again.
      pending_.clear();
      return;
    }
    ::fchmod(fd_, 0600);  // a file made before with a wider mode
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<long>(st.st_size) : 0;
  }
  // Tested before the write, so the file can pass the limit by one batch. O_APPEND makes the next
  // write start at the new end, offset 0.
  if (size_ > kServerLogMaxBytes && ::ftruncate(fd_, 0) == 0) size_ = 0;
  if (::write(fd_, pending_.data(), pending_.size()) > 0) size_ += static_cast<long>(pending_.size());
  pending_.clear();
}

}  // namespace j8
