#pragma once
// "Select Columns": which columns of the current tab's strip are shown and in
// which order. Only the columns of the strip's first row and the hidden ones
// take part. The available list holds them all, sorted by name (shown ones
// greyed); the selected list holds the shown ones in strip order. Every
// change goes to the strip at once, and the list pane follows.
//
// Thread: the user-interface thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/message_wrappers.h"

class QDialog;
class QListWidget;
class QPushButton;

namespace j8 {

class TCustomizePanel;
class TMainForm;

// The chooser's lists over a strip's panel, without widgets.
class TColumnChooser {
 public:
  struct TEntry {
    int Id = 0;           // the column's panel id
    std::string Caption;  // the header's caption
    bool Shown = false;   // in the available list: the column is shown
  };
  // `names` and `captions` by panel id. `changed` runs after every change of
  // the strip.
  TColumnChooser(TCustomizePanel& panel, const std::vector<std::string>& names,
                 const std::vector<std::string>& captions, std::function<void()> changed);

  const std::vector<TEntry>& Available() const { return available_; }
  const std::vector<int>& Selected() const { return selected_; }

  // ">>": shows the available entry's column first in the strip; false when
  // it is shown already.
  bool Select(int available_index);
  // "<<": hides the selected entry's column; false (with the message "You
  // must always have at least one column.") when it is the last one. The
  // entry now at that place (or the last one) is the one to select:
  // `next_selected`, -1 when none.
  bool Remove(int selected_index, int& next_selected);
  // Moves the selected entry one place; false at the ends.
  bool MoveUp(int selected_index);
  bool MoveDown(int selected_index);

  static const char kLastColumnMessage[];

 private:
  void MarkShown(int id, bool shown);

  TCustomizePanel& panel_;
  std::function<void()> changed_;
  std::vector<TEntry> available_;
  std::vector<int> selected_;
};

class TColumnChooserForm : public TModalForm {
 public:
  // `search_name`: the saved search in use, "" when none.
  TColumnChooserForm(TColumnChooser& chooser, const std::string& search_name);
  ~TColumnChooserForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;

  QDialog& Dialog();
  QListWidget& AvailableList();
  QListWidget& SelectedList();
  QPushButton& Button(const std::string& text);

  void SelectButtonClick();
  void RemoveButtonClick();
  void MoveUpButtonClick();
  void MoveDownButtonClick();

 private:
  void FillAvailable();
  void FillSelected(int current);
  void UpdateButtons(bool available_active);

  TColumnChooser& chooser_;
  std::unique_ptr<QDialog> dialog_;
  QListWidget *available_ = nullptr, *selected_ = nullptr;
  QPushButton *select_ = nullptr, *remove_ = nullptr, *up_ = nullptr, *down_ = nullptr, *ok_ = nullptr;
};

// The Columns command of the main window: the chooser on the current tab's
// strip. Answers the modal result.
int ShowColumnChooser(TMainForm& form);

}  // namespace j8
