// Window records: one small file per window in the runtime folder, so that
// other processes of the user can find windows by class and title.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/process/process.h"
#include "platform/registry/atomic_file.h"
#include "platform/sync/runtime_folder.h"
#include "platform/window/window_internal.h"

namespace j8::plat::internal {
namespace {

std::filesystem::path RecordFolder() {
  return RuntimeSubfolder("windows");
}

// The handle as the record's first line and its file name write it.
std::string HandleText(Hwnd window) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(window));
  return buf;
}

std::string RecordName(Hwnd window) {
  return HandleText(window) + ".win";
}

// Titles are one line in the record.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::optional<WindowRecord> ReadRecordFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  WindowRecord r;
  std::string hwnd, pid;
  if (!std::getline(in, hwnd) || !std::getline(in, pid) || !std::getline(in, r.class_name))
    return std::nullopt;
  std::getline(in, r.title);
  try {
    r.window = std::stoull(hwnd, nullptr, 16);
    r.pid = static_cast<pid_t>(std::stol(pid));
  } catch (...) {
    return std::nullopt;
  }
  if (WindowOwnerPid(r.window) != r.pid) return std::nullopt;
  return r;
}

// The record when its process still runs; one left behind by a process that
// died is removed.
std::optional<WindowRecord> ReadLiveRecord(const std::filesystem::path& path) {
  auto rec = ReadRecordFile(path);
  if (rec && !IsProcessAlive(rec->pid)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::nullopt;
  }
  return rec;
}

// Removes the records that copies which have ended left behind (a killed
// copy cannot remove its own).
void RemoveDeadRecords(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".win") ReadLiveRecord(entry.path());
  }
}

}  // namespace

void WriteWindowRecord(Hwnd window, const std::string& class_name, const std::string& title) {
  try {
    auto dir = RecordFolder();
    RemoveDeadRecords(dir);
    // Readable by this user alone, like everything in the runtime folder.
    const std::string text = HandleText(window) + "\n" + std::to_string(WindowOwnerPid(window)) + "\n" +
                             OneLine(class_name) + "\n" + OneLine(title) + "\n";
    if (const int err = WriteFileAtomically((dir / RecordName(window)).string(), text, 0600); err != 0)
      throw std::runtime_error(std::string("write failed: ") + std::strerror(err));
  } catch (const std::exception& e) {
    WindowLog(std::string("Cannot write the window record: ") + e.what());
  }
}

void RemoveWindowRecord(Hwnd window) {
  std::error_code ec;
  try {
    std::filesystem::remove(RecordFolder() / RecordName(window), ec);
  } catch (...) {
  }
}

std::optional<WindowRecord> ReadWindowRecord(Hwnd window) {
  try {
    auto rec = ReadLiveRecord(RecordFolder() / RecordName(window));
    if (!rec || rec->window != window) return std::nullopt;
    return rec;
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<WindowRecord> ReadAllWindowRecords() {
  std::vector<WindowRecord> out;
  try {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(RecordFolder(), ec)) {
      if (entry.path().extension() != ".win") continue;
      if (auto rec = ReadLiveRecord(entry.path())) out.push_back(*rec);
    }
  } catch (...) {
  }
  std::sort(out.begin(), out.end(),
            [](const WindowRecord& a, const WindowRecord& b) { return a.window < b.window; });
  return out;
}

}  // namespace j8::plat::internal
