/*
 * Lets the user pick and order the columns of a strip. TColumnChooser holds the two lists, applies
 * each change to the panel at once and then runs the callback; TColumnChooserForm shows the lists
 * and refills its widgets after each step that succeeded. Widget rows serve directly as indexes
 * into the chooser's lists, so both sides must keep the same order. ShowColumnChooser joins the
 * two for the current tab. Closing the dialog undoes nothing, whatever its result.
 */
#include "ui/dialogs/column_chooser.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/header/column_strip.h"
#include "ui/header/customize_panel.h"
#include "ui/main/main_form.h"

namespace j8 {

const char TColumnChooser::kLastColumnMessage[] = "You must always have at least one column.";

// Collects the ids of row 0 from left to right, then the hidden ones, and inserts each into the
// available list by name. With "Subject" shown and "Date" hidden, Subject goes in first and Date
// is then placed before it, marked as not shown.
TColumnChooser::TColumnChooser(TCustomizePanel& panel, const std::vector<std::string>& names,
                               const std::vector<std::string>& captions, std::function<void()> changed)
    : panel_(panel), changed_(std::move(changed)) {
  std::vector<int> ids;
  for (int pos = 0; pos < panel_.RowLength(0); ++pos) {
    ids.push_back(panel_.IdAt(0, pos));
    selected_.push_back(panel_.IdAt(0, pos));
  }
  // Ids before this index are on the strip and later ones are hidden, which is all the loop below
  // needs to set Shown.
  const size_t shown = ids.size();
  for (int id : panel_.GetHiddenIds()) ids.push_back(id);
  auto name_of = [&](int id) {
    return QString::fromStdString(id >= 0 && id < static_cast<int>(names.size()) ? names[id] : std::string());
  };
  std::vector<int> order;  // ids in the available list
  for (size_t i = 0; i < ids.size(); ++i) {
    const QString name = name_of(ids[i]);
    // Finds the first entry with a greater name, so equal names keep their order of arrival.
    // `order` and `available_` get each insert at the same place and stay parallel. The sort uses
    // the name while the list displays the caption, so the two may not look alphabetical together.
    auto at = std::find_if(order.begin(), order.end(),
                           [&](int other) { return QString::localeAwareCompare(name_of(other), name) > 0; });
    const auto pos = at - order.begin();
    order.insert(at, ids[i]);
    TEntry e;
    e.Id = ids[i];
    e.Caption = ids[i] < static_cast<int>(captions.size()) ? captions[ids[i]] : name.toStdString();
    e.Shown = i < shown;
    available_.insert(available_.begin() + pos, e);
  }
}

void TColumnChooser::MarkShown(int id, bool shown) {
  for (TEntry& e : available_)
    if (e.Id == id) e.Shown = shown;
}

// Puts the column at the front of both the strip's row and `selected_`. An index in `selected_`
// must stay the column's place in row 0, because the move methods pass it to the panel as such.
bool TColumnChooser::Select(int available_index) {
  if (available_index < 0 || available_index >= static_cast<int>(available_.size())) return false;
  TEntry& e = available_[available_index];
  if (e.Shown) return false;
  panel_.ShowItem(e.Id, 0, 0);
  selected_.insert(selected_.begin(), e.Id);
  e.Shown = true;
  // Runs last, when the panel and both lists already agree, so the callback sees the finished
  // change.
  if (changed_) changed_();
  return true;
}

bool TColumnChooser::Remove(int selected_index, int& next_selected) {
  next_selected = -1;
  if (selected_index < 0 || selected_index >= static_cast<int>(selected_.size())) return false;
  // The strip must keep one column, so the last one is refused before the panel is touched.
  if (selected_.size() == 1) {
    MessageBoxOrLog(0, kLastColumnMessage, "Notice", MB_OK, IDOK);
    next_selected = 0;
    return false;
  }
  const int id = selected_[selected_index];
  // When the panel refuses, neither list has changed yet and `next_selected` is still -1.
  if (!panel_.HideItem(id)) return false;
  MarkShown(id, false);
  selected_.erase(selected_.begin() + selected_index);
  // The entry that moved up into the gap is next, or the new last one. Of three entries, removing
  // index 2 gives min(2, 1) = 1, and removing index 0 gives 0.
  next_selected = std::min(selected_index, static_cast<int>(selected_.size()) - 1);
  if (changed_) changed_();
  return true;
}

bool TColumnChooser::MoveUp(int selected_index) {
  if (selected_index <= 0 || selected_index >= static_cast<int>(selected_.size())) return false;
  const int id = selected_[selected_index];
  std::swap(selected_[selected_index], selected_[selected_index - 1]);
  // The column is taken out of the row before it goes in again, so the target place is counted
  // without it.
  panel_.RemoveFromRow(id);
  panel_.InsertAt(id, 0, selected_index - 1, 0);
  if (changed_) changed_();
  return true;
}

bool TColumnChooser::MoveDown(int selected_index) {
  if (selected_index < 0 || selected_index + 1 >= static_cast<int>(selected_.size())) return false;
  const int id = selected_[selected_index];
  std::swap(selected_[selected_index], selected_[selected_index + 1]);
  panel_.RemoveFromRow(id);
  // Counted with the column already out: moving A down in A, B, C leaves B, C, and place 1 gives
  // B, A, C.
  panel_.InsertAt(id, 0, selected_index + 1, 0);
  if (changed_) changed_();
  return true;
}

// --- The form -------------------------------------------------------------------

TColumnChooserForm::TColumnChooserForm(TColumnChooser& chooser, const std::string& search_name)
    : chooser_(chooser), dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TColumnChooserForm");
  std::string caption = "Select Columns";
  if (!search_name.empty()) caption += " - " + search_name;
  dialog_->setWindowTitle(QString::fromStdString(caption));
  auto* grid = new QGridLayout(dialog_.get());
  grid->addWidget(new QLabel("Select and order the columns for this search."), 0, 0, 1, 4);
  grid->addWidget(new QLabel("Available columns:"), 1, 0);
  grid->addWidget(new QLabel("Selected columns:"), 1, 2);
  available_ = new QListWidget;
  selected_ = new QListWidget;
  grid->addWidget(available_, 2, 0);
  grid->addWidget(selected_, 2, 2);
  auto* middle = new QVBoxLayout;
  select_ = new QPushButton(">>");
  remove_ = new QPushButton("<<");
  middle->addStretch(1);
  middle->addWidget(select_);
  middle->addWidget(remove_);
  middle->addStretch(1);
  grid->addLayout(middle, 2, 1);
  auto* right = new QVBoxLayout;
  up_ = new QPushButton("Move Up");
  down_ = new QPushButton("Move Down");
  ok_ = new QPushButton("OK");
  ok_->setDefault(true);
  right->addWidget(up_);
  right->addWidget(down_);
  right->addStretch(1);
  right->addWidget(ok_);
  grid->addLayout(right, 2, 3);
  QObject::connect(select_, &QPushButton::clicked, dialog_.get(), [this] { SelectButtonClick(); });
  QObject::connect(remove_, &QPushButton::clicked, dialog_.get(), [this] { RemoveButtonClick(); });
  QObject::connect(up_, &QPushButton::clicked, dialog_.get(), [this] { MoveUpButtonClick(); });
  QObject::connect(down_, &QPushButton::clicked, dialog_.get(), [this] { MoveDownButtonClick(); });
  QObject::connect(ok_, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrOk); });
  // Connected before the lists are filled, so filling already runs UpdateButtons; the buttons must
  // exist by then.
  QObject::connect(available_, &QListWidget::currentRowChanged, dialog_.get(), [this] { UpdateButtons(true); });
  QObject::connect(selected_, &QListWidget::currentRowChanged, dialog_.get(), [this] { UpdateButtons(false); });
  // Pressing the row that is already current changes no row, yet it makes that list the active
  // one, so presses are handled as well.
  QObject::connect(available_, &QListWidget::itemPressed, dialog_.get(), [this] { UpdateButtons(true); });
  QObject::connect(selected_, &QListWidget::itemPressed, dialog_.get(), [this] { UpdateButtons(false); });
  FillAvailable();
  FillSelected(0);
  // FillSelected has just switched the buttons to the selected list through its row signal; this
  // makes the available list the active one at the start.
  UpdateButtons(true);
}

// Defined here because the unique_ptr needs the complete QDialog to delete it, and the header only
// declares that class.
TColumnChooserForm::~TColumnChooserForm() = default;
TWindowHandle TColumnChooserForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }
int TColumnChooserForm::ShowModal() { return dialog_->exec() == mrOk ? mrOk : mrCancel; }
QDialog& TColumnChooserForm::Dialog() { return *dialog_; }
QListWidget& TColumnChooserForm::AvailableList() { return *available_; }
QListWidget& TColumnChooserForm::SelectedList() { return *selected_; }

QPushButton& TColumnChooserForm::Button(const std::string& text) {
  // A text that matches no button answers the OK button.
  for (QPushButton* b : {select_, remove_, up_, down_, ok_})
    if (b->text().toStdString() == text) return *b;
  return *ok_;
}

void TColumnChooserForm::FillAvailable() {
  // clear() loses the current row, so it is kept and set again; on the first fill it is -1 and
  // becomes 0.
  const int row = available_->currentRow();
  available_->clear();
  for (const TColumnChooser::TEntry& e : chooser_.Available()) {
    auto* item = new QListWidgetItem(QString::fromStdString(e.Caption), available_);
    // A shown column is written in grey.
    if (e.Shown) item->setForeground(QColor(128, 128, 128));
  }
  available_->setCurrentRow(std::max(0, row));
}

void TColumnChooserForm::FillSelected(int current) {
  selected_->clear();
  // Selected() holds ids only, so each caption is looked up in the available list, which contains
  // the shown columns too.
  for (int id : chooser_.Selected())
    for (const TColumnChooser::TEntry& e : chooser_.Available())
      if (e.Id == id) selected_->addItem(QString::fromStdString(e.Caption));
  if (current >= 0 && current < selected_->count()) selected_->setCurrentRow(current);
}

// Only the active list's buttons can be enabled: ">>" for a hidden column, the others by the
// selected row. With three rows, row 0 can only move down and row 2 only up, and both can be
// removed.
void TColumnChooserForm::UpdateButtons(bool available_active) {
  if (available_active) {
    const int row = available_->currentRow();
    const bool hidden = row >= 0 && row < static_cast<int>(chooser_.Available().size()) &&
                        !chooser_.Available()[row].Shown;
    select_->setEnabled(hidden);
    remove_->setEnabled(false);
    up_->setEnabled(false);
    down_->setEnabled(false);
  } else {
    const int row = selected_->currentRow();
    select_->setEnabled(false);
    remove_->setEnabled(row >= 0);
    up_->setEnabled(row > 0);
    down_->setEnabled(row >= 0 && row + 1 < selected_->count());
  }
}

void TColumnChooserForm::SelectButtonClick() {
  if (!chooser_.Select(available_->currentRow())) return;
  FillAvailable();
  // Select puts the new column first, so row 0 is the one just added.
  FillSelected(0);
  selected_->setFocus();
  // Refilling sets off row signals from both lists, so the button state is settled once more at
  // the end.
  UpdateButtons(false);
}

void TColumnChooserForm::RemoveButtonClick() {
  int next = -1;
  if (!chooser_.Remove(selected_->currentRow(), next)) return;
  FillAvailable();
  FillSelected(next);
  UpdateButtons(false);
  if (next < 0) remove_->setEnabled(false);
}

void TColumnChooserForm::MoveUpButtonClick() {
  const int row = selected_->currentRow();
  if (!chooser_.MoveUp(row)) return;
  // The available list needs no refill, since a move changes neither its order nor what is greyed.
  FillSelected(row - 1);
  UpdateButtons(false);
}

void TColumnChooserForm::MoveDownButtonClick() {
  const int row = selected_->currentRow();
  if (!chooser_.MoveDown(row)) return;
  FillSelected(row + 1);
  UpdateButtons(false);
}

int ShowColumnChooser(TMainForm& form) {
  TTabInfo* tab = form.TabModel().CurTab();
  if (!tab) return mrCancel;
  TColumnStrip* strip = form.Strip(tab->TabId);
  if (!strip) return mrCancel;
  std::vector<std::string> names, captions;
  // The position in these lists is the strip's column index, and the chooser looks them up by
  // panel id, so the two numberings must match.
  for (int c = 0; c < strip->ColumnCount(); ++c) {
    names.push_back(strip->Column(c).Name);
    captions.push_back(strip->Column(c).Caption);
  }
  const int tab_id = tab->TabId;
  // The callback keeps the tab's id and looks nothing up through `tab`. It borrows `form`, which
  // outlives the modal call.
  TColumnChooser chooser(strip->Panel(), names, captions, [&form, tab_id] { form.StripLayoutChanged(tab_id, true); });
  TColumnChooserForm dialog(chooser, "");
  return ShowModalOrDefault(dialog, mrOk);
}

}  // namespace j8
