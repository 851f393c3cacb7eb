#pragma once
// The "Export Results" dialog of a main window, and the export of the
// window's current tab that it runs (also called by tests).
//
// Thread: the user-interface thread.
#include <cstdint>
#include <string>

namespace j8 {

class TMainForm;

struct TExportChoice {
  bool VisibleOnly = false;  // the strip's columns in its order, else every column
  int64_t Rows = 0;          // 0: all (at most 65535)
  char Delimiter = '\t';
  bool Spreadsheet = false;  // .xlsx instead of delimited text
};

// Exports the current tab's list, in the list's order, to `fileName`.
bool ExportCurrentTab(TMainForm& form, const TExportChoice& choice, const std::string& fileName,
                      std::string& error);

// Shows the dialog modally.
void ShowExportDialog(TMainForm& form);

}  // namespace j8
