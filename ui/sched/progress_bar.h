#pragma once
// The indexing progress display in the main window's status bar: a small
// white panel with a grey bar for the percentage of the scanner chosen for
// the current tab, and that scanner's status text centred over it, blue and
// underlined; a left click on the text opens the indexing options.
//
// Thread: the user-interface thread (the percentage is read from the
// scanner's progress, which the scanner thread writes atomically).
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;

namespace j8 {

class TScanProgress;
class TScanner;

// The status text to show: every "%p" becomes the percentage with two
// decimals and "%" ("42.50%"), or, while the engine has yielded to another
// program for more than half a second, the whole text becomes "Yielding to
// another program...".
std::string FormatProgressText(const std::string& status_text, double percent, bool yielding);

// The options page the indexing control opens for a tab: 0 files → 1; web,
// favourites, history → 2; e-mail → 3; contacts → 4; calendar 5, notes 6,
// journal 7, tasks 8; any other 0. On the combined database the shown
// scanner's source decides instead (mail sources the e-mail page, contacts
// the contacts page, files the files page).
int ProgressOptionsPage(int tab_id, int shown_source);

class TScanningProgressBar : public QWidget {
 public:
  explicit TScanningProgressBar(QWidget* owner);

  // The current tab (the attachments follow the e-mail scanners).
  std::function<int()> CurrentTabId;
  // Called on a left-button press on the label.
  std::function<void()> OnProgressClick;
  // The language text of a key ("" when there is none).
  std::function<std::string(const std::string&)> Text;

  QLabel* Label() const { return label_; }
  int ShownState() const { return shown_state_; }
  double ShownPercent() const;
  // The scanner shown last (nullptr: none).
  TScanner* ShownScanner() const { return shown_scanner_; }

  // In every idle pass and on every tab switch: shows the chosen scanner's
  // state, or hides the panel when there is none or it is not shown.
  void UpdateStatus();
  void SetYielding(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* label_;
  TScanProgress* shown_progress_ = nullptr;
  TScanner* shown_scanner_ = nullptr;
  int shown_state_ = 0;
  uint64_t last_update_tick_ = 0;
  uint64_t yielding_since_ = 0;
};

}  // namespace j8
