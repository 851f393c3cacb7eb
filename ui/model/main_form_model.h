#pragma once
// The main window's start-up decisions, its idle pass and the rules of its
// message filter, without widgets: the main form (ui/main/main_form.h) runs
// them and supplies the steps as callbacks.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

// Whether the document viewer became usable since the last run (1), was
// usable then and is not now (2), or neither (0); "PrevRunHadStellent" is
// the value the last run left ("" when none: always 0).
int ViewerChangeCode(const std::string& prevRunHadViewer, bool viewerUsable);

// The search box's text from the command line in the normal start mode: a
// blank followed by the arguments joined with blanks; "" when there are
// none, in another start mode, or when the first argument is a saved-search
// file or a deskbar switch.
std::string SearchBoxTextFromArgs(const std::vector<std::string>& args, int startMode,
                                  bool firstIsSavedSearch, bool firstIsDeskband);

// Ctrl+Backspace in an edit: with the caret at a selection of length 0,
// removes the word before the caret (trailing blanks skipped; the word starts
// after the preceding blank or at the text's start). Positions count UTF-16
// units, as the edit does. False (nothing changed) with a selection or the
// caret at 0.
bool DeletePreviousWord(std::u16string& text, int& caret, int selectionLength);

// A search request another program sends (its data): "tabid TAB query", or
// for a tab id below -1 "tabid TAB name TAB query".
struct TSearchRequestData {
  bool Valid = false;  // the tab id is a decimal number
  bool Named = false;  // tab id < -1: a saved search's name and a query
  int TabId = 0;
  std::string Name;
  std::string Query;
};
TSearchRequestData ParseSearchRequest(const std::string& data);

// The window's idle pass: the gate (0 while the window is created, 1 ready,
// 2 while a pass runs or after shutdown began) keeps a dialog opened inside
// the pass from starting a second one, and the first pass does the deferred
// start-up work.
class TAppIdle {
 public:
  struct Steps {
    std::function<void()> SyncScannerToUI;       // every notification
    std::function<void()> GoAction;              // when GoPending
    std::function<void()> DatabaseIdle;          // the search database's idle work
    std::function<void(bool& done)> PollSearch;  // the search poll
    std::function<void()> UpdateStatus;          // the indexing status
    std::function<void()> FirstPass;             // deferred start-up work
  };
  explicit TAppIdle(Steps steps) : steps_(std::move(steps)) {}

  // 1 once the window's creation ended.
  void SetReady() { gate_ = 1; }
  // The window closes: no pass runs any more.
  void Shutdown() {
    gate_ = 2;
    shut_ = true;
  }
  int Gate() const { return gate_; }
  bool FirstIdle() const { return first_; }
  // The header's Go action runs on the next pass.
  bool GoPending = false;
  int64_t Passes() const { return passes_; }

  // One idle notification; `done` cleared asks for another pass at once.
  void Run(bool& done);

 private:
  Steps steps_;
  int gate_ = 0;
  bool shut_ = false;
  bool first_ = true;
  int64_t passes_ = 0;
};

// The Enter key's target: the key-down remembers where it went; the key-up
// opens the first selected row only when both went to the result list.
class TEnterTarget {
 public:
  enum Where { kNone, kList, kOther };
  void KeyDown(Where w) {
    if (target_ == kNone) target_ = w;
  }
  // Answers whether the first selected row opens.
  bool KeyUp(Where w, bool rowSelected) {
    const bool open = target_ == kList && w == kList && rowSelected;
    target_ = kNone;
    return open;
  }

 private:
  Where target_ = kNone;
};

}  // namespace j8
