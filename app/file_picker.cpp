/*
 * Runs the picker's side of a conversation with the program that started it. FilePickerArgsFrom()
 * turns the command line into the caller's window and options; Handshake() announces the picker's
 * window, HandleCopyData() turns the caller's requests into filters on the file list, and Open or
 * Cancel sets the result that Closing() reports. Without a caller window nothing is sent. The
 * handshake_done_ and closed_ flags let the first and last messages go out at most once.
 */
#include "app/file_picker.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "services/usage_log.h"

namespace j8 {
namespace {

// Gives 0 for an empty or non-numeric argument, which the picker takes as no window or no message.
// strtoull caps an overflowing number at its maximum.
uint64_t Decimal(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) return 0;
  return std::strtoull(s.c_str(), nullptr, 10);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void Refuse(const std::string& what) { WriteLogLine("File picker: " + what + " refused", true); }

}  // namespace

TFilePickerArgs FilePickerArgsFrom(const std::vector<std::string>& args) {
  // n counts from 1; an argument that was not given reads as an empty string.
  auto arg = [&](size_t n) { return n <= args.size() ? args[n - 1] : std::string(); };
  TFilePickerArgs a;
  a.CallerWindow = Decimal(arg(3));
  a.CallerMessage = static_cast<uint32_t>(std::min<uint64_t>(Decimal(arg(5)), UINT32_MAX));
  a.MultiSelect = arg(9) == "1";
  // The cap keeps 2 * FilterIndex - 1 in HandleCopyData() inside int: at most 2097151.
  a.FilterIndex = static_cast<int>(std::min<uint64_t>(Decimal(arg(11)), 1u << 20));
  return a;
}

// Requiring a NUL as the last byte means the final find() always succeeds. For "a\0b\0", skip 1
// finds the NUL at 1 and returns "b"; skip 2 reaches the NUL at 3, has nothing after it and
// returns nothing. A negative skip, as from filter index 0, is refused too.
std::optional<std::string> NthString(std::string_view data, int skip) {
  if (skip < 0 || data.empty() || data.back() != '\0') return std::nullopt;
  size_t pos = 0;
  for (int i = 0; i < skip; ++i) {
    size_t nul = data.find('\0', pos);
    if (nul == std::string_view::npos || nul + 1 >= data.size()) return std::nullopt;
    pos = nul + 1;
  }
  return std::string(data.substr(pos, data.find('\0', pos) - pos));
}

std::string NameFilterOfPattern(std::string p) {
  std::string filter;
  for (;;) {
    size_t start;
    if (size_t star = p.find('*'); star != std::string::npos)
      start = star + 2;  // past the star and the dot
    else if (size_t dot = p.find('.'); dot != std::string::npos)
      start = dot + 1;
    else
      break;
    // A ";" is looked for before a ")", so a list in brackets is cut at each pattern. For "Text
    // (*.txt)" start is 8 and end is 11, giving "txt=".
    size_t end = p.find(';');
    if (end == std::string::npos) end = p.find(')');
    if (end == std::string::npos) end = p.size();
    // A bare "*" puts start past end, so it adds nothing to the filter.
    if (start < end) {
      if (!filter.empty()) filter += ' ';
      filter += p.substr(start, end - start) + "=";
    }
    // Past the end character: every round consumes text, so "*;" and the
    // like cannot hold the loop.
    p = end < p.size() ? p.substr(end + 1) : std::string();
  }
  return filter;
}

std::string BuildFilesBlock(const std::vector<TPickedRow>& rows) {
  if (rows.empty()) return {};
  const size_t slash = rows[0].Path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : rows[0].Path.substr(0, slash + 1);
  std::string block;
  block.reserve(1024);
  block += folder;
  block += '\0';
  for (const auto& row : rows) {
    // The same prefix and the same position of the last slash mean the row lies directly in the
    // folder. After /a/x the row /a/y is taken, but /a/b/z ends the block.
    if (&row != &rows[0] && (row.Path.compare(0, folder.size(), folder) != 0 || row.Path.rfind('/') != slash))
      break;
    block += row.Name;
    block += '\0';
  }
  block += '\0';
  return block;
}

TFilePicker::TFilePicker(IFilePickerHost& host, TFilePickerArgs args) : host_(host), args_(args) {}

void TFilePicker::Handshake() {
  if (handshake_done_) return;
  // Set before sending, so a call that arrives while the message is out starts no second
  // handshake.
  handshake_done_ = true;
  if (args_.CallerWindow && args_.CallerMessage &&
      !plat::SendMessage(args_.CallerWindow, args_.CallerMessage, 0, static_cast<intptr_t>(host_.Window())))
    WriteLogLine("File picker: the caller's window " + std::to_string(args_.CallerWindow) + " does not answer",
                 true);
  host_.PrepareWindow();
}

bool TFilePicker::ApplyFilter(std::string_view data, int skip) {
  auto pattern = NthString(data, skip);
  // Nothing is changed until the string is found, so a refused request leaves the previous filter
  // in force.
  if (!pattern) {
    Refuse("a filter list of " + std::to_string(data.size()) + " bytes without string " + std::to_string(skip) +
           " or its terminating NUL");
    return false;
  }
  name_filter_ = NameFilterOfPattern(*pattern);
  host_.SetFilesFilter(kFieldName, name_filter_);
  return true;
}

bool TFilePicker::HandleCopyData(uintptr_t from, const plat::CopyDataStruct& data) {
  // A null lpData gives an empty view whatever cbData says, and each case below refuses empty
  // data.
  const std::string_view bytes(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0);
  const std::string what = "request " + std::to_string(data.dwData) + " of " + std::to_string(bytes.size()) + " bytes";
  if (!args_.CallerWindow || plat::WindowOwnerPid(from) != plat::WindowOwnerPid(args_.CallerWindow)) {
    Refuse(what + " from window " + std::to_string(from) + ", not the caller's,");
    return false;
  }
  switch (data.dwData) {
    case kPickerFilterList:
      // Descriptions and patterns alternate, so filter index 1 takes string 1 and index 2 takes
      // string 3, counted from 0.
      return ApplyFilter(bytes, 2 * args_.FilterIndex - 1);
    case kPickerFilterListFirst:
      return ApplyFilter(bytes, 1);
    case kPickerPattern:
      if (bytes.size() <= 1) {
        Refuse(what);
        return false;
      }
      return ApplyFilter(bytes, 0);
    case kPickerFolder:
      if (bytes.size() < 2 || bytes.back() != '\0' || bytes.find('\0') != bytes.size() - 1) {
        Refuse(what + " without a single terminating NUL");
        return false;
      }
      folder_ = std::string(bytes.substr(0, bytes.size() - 1));
      host_.SetFilesFilter(kFieldPath, Lower(folder_));
      return true;
    default:
      Refuse(what);
      return false;
  }
}

bool TFilePicker::Answer(uintptr_t code, const std::string& data) {
  if (!args_.CallerWindow) return false;
  if (plat::SendCopyData(args_.CallerWindow, host_.Window(), code, data)) return true;
  WriteLogLine("File picker: the caller's window " + std::to_string(args_.CallerWindow) +
                   " is gone; the chosen files were not delivered",
               true);
  return false;
}

void TFilePicker::OpenButtonClick() {
  if (closed_) return;
  std::vector<TPickedRow> rows = host_.SelectedRows();
  if (rows.empty()) return;
  if (rows.size() == 1) {
    // Adding the char '\0' stores a real terminator; the literal "\0" would add nothing.
    Answer(kPickerOneFile, rows[0].Path + '\0');
  } else if (args_.MultiSelect) {
    Answer(kPickerFiles, BuildFilesBlock(rows));
  } else {
    return;  // several rows for a caller that takes one: nothing happens
  }
  // Set before the window closes, because Closing() sends result_. A window closed without either
  // button keeps kPickerClosed.
  result_ = kPickerReturned;
  host_.CloseWindow();
}

void TFilePicker::CancelButtonClick() {
  if (closed_) return;
  result_ = kPickerCancelled;
  host_.CloseWindow();
}

void TFilePicker::Closing() {
  if (closed_) return;
  // From here on button clicks do nothing and a second close sends no second result.
  closed_ = true;
  if (!args_.CallerWindow || !args_.CallerMessage) return;
  if (!plat::SendMessage(args_.CallerWindow, args_.CallerMessage, kPickerResultWParam, result_))
    WriteLogLine("File picker: the caller's window " + std::to_string(args_.CallerWindow) +
                     " is gone; the result was not delivered",
                 true);
}

}  // namespace j8
