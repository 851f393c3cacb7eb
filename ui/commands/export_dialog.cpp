/*
 * Writes the current tab's result list to a text file or a spreadsheet, and shows the modal dialog
 * that collects the choices for it. A click on either export button reads the widgets into a
 * TExportChoice, which goes with a file name to ExportCurrentTab. That function settles the column
 * order first, then hands the writer a callback that supplies one row per call. The dialog closes
 * after a successful export and stays open with its settings after a failed one.
 */
#include "ui/commands/export_dialog.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/temp_file.h"
#include "index/database.h"
#include "services/message_wrappers.h"
#include "ui/commands/desktop_services.h"
#include "ui/commands/export_writer.h"
#include "ui/header/column_strip.h"
#include "ui/main/main_form.h"
#include "ui/model/list_helpers.h"
#include "ui/model/tab_model.h"

namespace j8 {

bool ExportCurrentTab(TMainForm& form, const TExportChoice& choice, const std::string& fileName,
                      std::string& error) {
  TTabInfo* tab = form.TabModel().CurTab();
  if (!tab) {
    error = "No tab to export.";
    return false;
  }
  std::vector<int> order;
  if (choice.VisibleOnly) {
    if (TColumnStrip* strip = form.Strip(tab->TabId)) order = strip->Panel().GetVisibleIds();
  } else {
    // Columns go out in the tab's own index order here, hidden ones included; the other branch
    // takes the order from the strip.
    for (int i = 0; i < static_cast<int>(tab->Columns.size()); ++i) order.push_back(i);
  }
  std::vector<TExportColumn> columns;
  for (int c : order)
    if (c >= 0 && c < static_cast<int>(tab->Columns.size())) columns.push_back({tab->Columns[c].Name, tab->Columns[c].Kind});
  TDatabase* db = DatabaseFromId(tab->DbId);
  // Stays false unless the callback below runs and its writer succeeds. The callback captures
  // locals by reference, so it has to finish before this function returns.
  bool ok = false;
  form.RunWithResultList([&](IItemList* list) {
    const int64_t count = list ? list->Count() : 0;
    int64_t next = 0;
    // The writer pulls rows through this until it returns false. With a count of 3, the first
    // three calls deliver positions 0, 1 and 2, and the fourth ends the export; a null list ends
    // it at once.
    auto feed = [&](TExportRow& row) {
      if (!list || next >= count) return false;
      const int32_t item = list->Item(static_cast<int32_t>(next++));
      for (int c : order) {
        row.Shown.push_back(GetItemColumnText(*tab, c, item));
        // Each column adds to both lists, so Shown and Stored stay in step; without a database the
        // stored text is empty.
        row.Stored.push_back(db ? db->GetFieldString(tab->Columns[c].FieldId, item) : std::string());
      }
      return true;
    };
    const int64_t limit = ExportRowLimit(count, choice.Rows);
    ok = choice.Spreadsheet ? ExportToXlsx(fileName, columns, limit, feed, error)
                            : ExportToTextFile(fileName, columns, limit, feed, choice.Delimiter, error);
  });
  return ok;
}

void ShowExportDialog(TMainForm& form) {
  // Lives on the stack and owns the widgets added to its layouts, so they are destroyed with it
  // when the function returns.
  QDialog dialog(&form);
  dialog.setWindowTitle("Export Results");
  auto* layout = new QVBoxLayout(&dialog);

  auto* columns = new QGroupBox("Columns");
  auto* allColumns = new QRadioButton("All");
  auto* visible = new QRadioButton("Visible only");
  allColumns->setChecked(true);
  // The layout makes the radio buttons children of the group box, and sharing that parent is what
  // makes them exclude each other.
  auto* cl = new QHBoxLayout(columns);
  cl->addWidget(allColumns);
  cl->addWidget(visible);

  auto* rows = new QGroupBox("Rows");
  auto* allRows = new QRadioButton("All or maximum allowed");
  auto* countRows = new QRadioButton("Number to export");
  auto* rowCount = new QLineEdit;
  rowCount->setValidator(new QIntValidator(1, 65535, rowCount));
  rowCount->setMaximumWidth(70);
  allRows->setChecked(true);
  auto* rl = new QGridLayout(rows);
  rl->addWidget(allRows, 0, 0, 1, 3);
  rl->addWidget(countRows, 1, 0);
  rl->addWidget(rowCount, 1, 1);
  rl->addWidget(new QLabel("(Max: 65535)"), 1, 2);
  // textEdited fires for typing but not for setText, so only the user's own input switches the
  // choice to a number.
  QObject::connect(rowCount, &QLineEdit::textEdited, countRows, [countRows] { countRows->setChecked(true); });

  auto* delimiters = new QGroupBox("Delimiters");
  auto* dl = new QHBoxLayout(delimiters);
  auto* group = new QButtonGroup(&dialog);
  // Ids follow the list from 0 for Tab to 4 for Other. ExportDelimiter receives the checked id and
  // the handler below selects button 4, so reordering the names means changing both.
  int id = 0;
  for (const char* name : {"Tab", "Comma", "Semicolon", "Space", "Other"}) {
    auto* b = new QRadioButton(name);
    group->addButton(b, id++);
    dl->addWidget(b);
  }
  group->button(0)->setChecked(true);
  auto* other = new QLineEdit;
  other->setMaxLength(1);
  other->setMaximumWidth(30);
  dl->addWidget(other);
  QObject::connect(other, &QLineEdit::textEdited, group, [group] { group->button(4)->setChecked(true); });

  auto* progress = new QProgressBar;
  progress->setRange(0, 100);
  auto* buttons = new QDialogButtonBox;
  // ActionRole buttons do not close the dialog by themselves; the click handlers accept it once
  // the export has succeeded.
  QPushButton* excel = buttons->addButton("Export to Spreadsheet", QDialogButtonBox::ActionRole);
  QPushButton* file = buttons->addButton("Export To File", QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  for (QWidget* w : std::initializer_list<QWidget*>{columns, rows, delimiters, progress, buttons}) layout->addWidget(w);

  auto choice = [&] {
    TExportChoice c;
    c.VisibleOnly = visible->isChecked();
    // The validator still lets an empty field stand, and toLongLong turns that into 0, the same
    // value "All or maximum allowed" gives.
    c.Rows = countRows->isChecked() ? rowCount->text().trimmed().toLongLong() : 0;
    c.Delimiter = ExportDelimiter(group->checkedId(), other->text().toStdString());
    return c;
  };
  auto run = [&](TExportChoice c, const std::string& name) {
    // The inputs and both export buttons are off while the export runs, so a second one cannot be
    // started from them.
    for (QWidget* w : std::initializer_list<QWidget*>{columns, rows, delimiters, excel, file}) w->setEnabled(false);
    std::string error;
    const bool ok = ExportCurrentTab(form, c, name, error);
    progress->setValue(100);
    for (QWidget* w : std::initializer_list<QWidget*>{columns, rows, delimiters, excel, file}) w->setEnabled(true);
    if (!ok) MessageDlgOrLog(error, TMsgDlgType::mtError, mbOK, 0, mrOk, true);
    return ok;
  };
  QObject::connect(file, &QPushButton::clicked, &dialog, [&] {
    QString selected;
    const QString name = QFileDialog::getSaveFileName(&dialog, "Save As", QString(),
                                                      "Text files (*.txt);;Comma separated files (*.csv)", &selected);
    if (name.isEmpty()) return;
    // Numbers the filters from 1 in the order offered above. It affects only the file name:
    // picking csv leaves the delimiter at the checked radio button.
    const int filter = selected.contains("csv") ? 2 : 1;
    if (run(choice(), ExportFileName(name.toStdString(), filter))) dialog.accept();
  });
  QObject::connect(excel, &QPushButton::clicked, &dialog, [&] {
    TExportChoice c = choice();
    // With this set, ExportCurrentTab takes the spreadsheet writer, which is not given the
    // delimiter.
    c.Spreadsheet = true;
    // A private temporary workbook, opened in the spreadsheet program (saved
    // elsewhere from there); removed when the program ends.
    TTempFile* temp = TTempFile::Create("Export Results.xlsx");
    if (run(c, temp->FileName())) {
      GetDesktopServices().OpenPath(temp->FileName());
      dialog.accept();
    }
  });
  // No one can answer a modal dialog on the headless platforms.
  const QString platform = QGuiApplication::platformName();
  // exec returns only once the dialog is closed, so the locals that the click handlers capture by
  // reference are still alive at every click.
  if (platform != "offscreen" && platform != "minimal") dialog.exec();
}

}  // namespace j8
