#pragma once
// The file-picker mode: a calling program starts the program with
// "fileopen" and its window handle and message number; the user searches the
// Files tab and picks files, which go back to the caller over the same-user
// message layer.
//
// Arguments (from 1): 3 the caller's window (decimal), 5 the message number
// the caller listens to, 9 "1" for several files, 11 the filter index.
//
// Protocol, in order:
//   1 picker -> caller  the caller's message, (0, the picker's window)
//   2 caller -> picker  WM_COPYDATA 1: the filter list (NUL-terminated
//                       strings, description and pattern in turn; string
//                       2 x filter index - 1 applies), 6: the same list,
//                       string 1 applies, 7: one pattern, 2: a folder
//   3 picker -> caller  WM_COPYDATA 3: one path and its NUL; 4 (several
//                       files): the folder with its "/", NUL, each name and
//                       its NUL, one more NUL
//   4 picker -> caller  the caller's message, (5, result): 1 files
//                       returned, 2 cancelled, 4 closed otherwise
//
// Requests from another window than the caller's process, of another code,
// or whose data is not NUL-terminated are refused and logged. A caller that
// has gone is logged; the picker goes on.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace j8 {

inline constexpr uintptr_t kPickerFilterList = 1, kPickerFolder = 2, kPickerOneFile = 3, kPickerFiles = 4,
                           kPickerFilterListFirst = 6, kPickerPattern = 7;
inline constexpr uintptr_t kPickerResultWParam = 5;
inline constexpr int kPickerReturned = 1, kPickerCancelled = 2, kPickerClosed = 4;
// The Files tab's fields the picker filters and reads.
inline constexpr int kFieldName = 2, kFieldPath = 3;

struct TFilePickerArgs {
  plat::Hwnd CallerWindow = 0;
  uint32_t CallerMessage = 0;
  bool MultiSelect = false;
  int FilterIndex = 0;
};
// From the arguments after the program name ("fileopen" first).
TFilePickerArgs FilePickerArgsFrom(const std::vector<std::string>& args);

// The NUL-terminated string number `skip` of `data`; nothing when the data
// has fewer strings or its last one has no terminator.
std::optional<std::string> NthString(std::string_view data, int skip);
// The name filter of a pattern string: "*.txt;*.doc" gives "txt= doc=".
std::string NameFilterOfPattern(std::string pattern);

struct TPickedRow {
  std::string Path;  // the full path
  std::string Name;
};
// The block of COPYDATA 4 for rows from the focused one on: the first row's
// folder, then the names of the rows directly in that folder up to the first
// that is not.
std::string BuildFilesBlock(const std::vector<TPickedRow>& rows);

// What the window does for the picker.
class IFilePickerHost {
 public:
  virtual ~IFilePickerHost() = default;
  virtual plat::Hwnd Window() = 0;
  // The Files tab shown, the window at half the screen, the buttons shown.
  virtual void PrepareWindow() = 0;
  // The text filter of the Files tab's column of `field`, then the Go action.
  virtual void SetFilesFilter(int field, const std::string& text) = 0;
  // The selected rows, the focused one first, then each next selected.
  virtual std::vector<TPickedRow> SelectedRows() = 0;
  virtual void CloseWindow() = 0;
};

class TFilePicker {
 public:
  TFilePicker(IFilePickerHost& host, TFilePickerArgs args);

  // The first idle pass: step 1 and the window's preparation (once).
  void Handshake();
  // A WM_COPYDATA for the picker (wParam `from`); false when refused.
  bool HandleCopyData(uintptr_t from, const plat::CopyDataStruct& data);
  void OpenButtonClick();
  void CancelButtonClick();
  // The window closes: step 4 (once).
  void Closing();

  int Result() const { return result_; }
  const std::string& NameFilter() const { return name_filter_; }
  const std::string& Folder() const { return folder_; }

 private:
  bool Answer(uintptr_t code, const std::string& data);
  bool ApplyFilter(std::string_view data, int skip);

  IFilePickerHost& host_;
  TFilePickerArgs args_;
  int result_ = kPickerClosed;
  bool handshake_done_ = false;
  bool closed_ = false;
  std::string folder_;
  std::string name_filter_;
};

}  // namespace j8
