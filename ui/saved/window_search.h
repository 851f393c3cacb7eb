#pragma once
// Between the main window and saved searches: the window's current search
// captured as a search state, and a saved search shown in the window (its
// tab, search text, column filters and layout, sort order).
//
// Thread: the user-interface thread.
#include <memory>
#include <string>

#include "ui/saved/search_state.h"

namespace j8 {

class TMainForm;
class TAdminIni;

// Which saved search the window shows, kept across runs in [General]
// "CurSearchSelectionInfo.m_name", ".m_location" and ".m_path".
struct TCurSearchSelectionInfo {
  enum : uint8_t { kNone = 0, kSearchesTree = 1, kFavouritesTree = 2, kFile = 3 };
  uint8_t Location = kNone;
  std::string Name;  // the saved search's name (its file: folder + Name + ".J8")
  std::string Path;  // the file's full path, with kFile only

  void SetPath(const std::string& path);
  // The path for kFile, else the saved search's file in `savedFolder`.
  std::string GetFileName(const std::string& savedFolder) const;
  void Clear() { *this = TCurSearchSelectionInfo(); }
  void Save(TAdminIni& ini) const;
  // A stored name that is no valid saved-search name (it would reach
  // outside the folder) or a location out of range reads as none.
  void Load(TAdminIni& ini);
};

// True when the terms of the search left are carried to the next one: the
// setting on, click type 0 and no Shift; or click type 1 with Shift.
bool ShouldCarryOverTerms(bool carryOverSearchTerms, int carryOverClickType, bool shiftHeld);
// Every "&" doubled, for captions of menus and buttons; and back.
std::string EscapeAmpersands(const std::string& text);
std::string UnescapeAmpersands(const std::string& text);

// The current tab's search: tab name, search box text, every column's place,
// width and filter text, the number of filter rows and the tab's sort.
std::unique_ptr<TSearchState> CaptureCurrentSearch(TMainForm& form);
// Makes the state's tab current and applies what its Use flags allow
// (`pendingText`, when given, in place of the state's search text); false
// when the window has no tab of that name, the tab is hidden, or a column
// state names a column the tab lacks.
bool ApplySavedSearch(TMainForm& form, const TSearchState& state, const std::string* pendingText = nullptr);

}  // namespace j8
