/*
 * Decides main-window matters from plain values, without touching a widget. The free functions
 * hold no state; TAppIdle::Run does, and calls the supplied steps in a fixed order behind gate_,
 * passing over steps left empty.
 */
#include "ui/model/main_form_model.h"

#include <charconv>

namespace j8 {

int ViewerChangeCode(const std::string& prev, bool usable) {
  if (prev.empty()) return 0;
  if (prev != "Yes" && usable) return 1;
  if (prev == "Yes" && !usable) return 2;
  return 0;
}

std::string SearchBoxTextFromArgs(const std::vector<std::string>& args, int startMode,
                                  bool firstIsSavedSearch, bool firstIsDeskband) {
  if (startMode != 0 || args.empty() || firstIsSavedSearch || firstIsDeskband) return "";
  std::string text;
  for (const std::string& a : args) text += " " + a;
  return text;
}

bool DeletePreviousWord(std::u16string& text, int& caret, int selectionLength) {
  if (selectionLength != 0 || caret <= 0 || caret > static_cast<int>(text.size())) return false;
  // Moves back over blanks, then over the word: in "foo bar  " from 9 to 7 to 4, which leaves "foo
  // ".
  int start = caret;
  while (start > 0 && text[static_cast<size_t>(start - 1)] == u' ') --start;
  while (start > 0 && text[static_cast<size_t>(start - 1)] != u' ') --start;
  text.erase(static_cast<size_t>(start), static_cast<size_t>(caret - start));
  caret = start;
  return true;
}

TSearchRequestData ParseSearchRequest(const std::string& data) {
  TSearchRequestData r;
  const size_t tab = data.find('\t');
  const std::string id = data.substr(0, tab);
  int value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  // The end check refuses "3x", and ec reports a number too large for int.
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) return r;
  r.Valid = true;
  r.TabId = value;
  const std::string rest = tab == std::string::npos ? std::string() : data.substr(tab + 1);
  if (value < -1) {
    r.Named = true;
    const size_t second = rest.find('\t');
    r.Name = rest.substr(0, second);
    r.Query = second == std::string::npos ? std::string() : rest.substr(second + 1);
  } else {
    r.Query = rest;
  }
  return r;
}

void TAppIdle::Run(bool& done) {
  // Stands before the gate, so it also runs in nested calls and after shutdown.
  if (steps_.SyncScannerToUI) steps_.SyncScannerToUI();
  if (gate_ != 1) return;
  gate_ = 2;
  // Reopens the gate however the pass ends, even by an exception, unless Shutdown was called
  // during it.
  struct Reopen {
    TAppIdle& idle;
    ~Reopen() {
      if (!idle.shut_) idle.gate_ = 1;
    }
  } reopen{*this};
  if (GoPending) {
    // Cleared before the action, so a request made while it runs is kept for the next pass.
    GoPending = false;
    if (steps_.GoAction) steps_.GoAction();
  }
  if (steps_.DatabaseIdle) steps_.DatabaseIdle();
  if (steps_.PollSearch) steps_.PollSearch(done);
  if (steps_.UpdateStatus) steps_.UpdateStatus();
  if (first_ && steps_.FirstPass) steps_.FirstPass();
  // Cleared last, so FirstIdle stays true throughout the first pass.
  first_ = false;
  ++passes_;
}

}  // namespace j8
