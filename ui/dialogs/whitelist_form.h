#pragma once
// "Specify Extensions": the list of file types whose text the file scan
// reads. The user adds, removes and reverts entries on working copies of
// both lists (the one shown is the active one; additions and removals reach
// both). Close hands the edited lists back; nothing is stored until the
// opener applies them (ApplyWhitelistEdit), so a dialog that opened this one
// can still be cancelled. Read-only while the administrator locked the lists.
//
// Thread: the user-interface thread.
#include <functional>
#include <memory>
#include <string>

#include "services/message_wrappers.h"
#include "ui/dialogs/content_extensions.h"

class QDialog;
class QLabel;
class QListWidget;
class QPushButton;

namespace j8 {

// The lists as the dialog left them.
struct TWhitelistEdit {
  TExtensionList Basic, Full;
  bool Changed = false;
};

// Stores the lists, hands the active one to the scanners and tells the file
// scanner, whose next scan reads the text of the listed types.
void ApplyWhitelistEdit(const TWhitelistEdit& edit);

class TWhiteListForm : public TModalForm {
 public:
  // Starts from `start` when given (an edit not applied yet), else from the
  // loaded lists.
  explicit TWhiteListForm(const TWhitelistEdit* start = nullptr);
  ~TWhiteListForm() override;
  TWindowHandle Handle() override;
  // Always mrOk (the dialog has only Close).
  int ShowModal() override;

  // Asks for the extension to add; false when the user cancelled. Tests
  // replace it; by default an input box.
  std::function<bool(std::string& answer)> AskExtension;

  const TWhitelistEdit& Edit() const { return edit_; }
  bool Locked() const { return locked_; }
  QDialog& Dialog();
  QListWidget& List();

  void AddButtonClick();
  void RemoveButtonClick();
  void RevertButtonClick();

 private:
  void Refill();
  TExtensionList& Shown();

  std::unique_ptr<QDialog> dialog_;
  QListWidget* list_ = nullptr;
  QPushButton *add_ = nullptr, *remove_ = nullptr, *revert_ = nullptr;
  QLabel* note_ = nullptr;
  TWhitelistEdit edit_;
  bool locked_ = false;
};

// Opens the dialog on its own (from the main window): its result is applied
// at once.
void ShowWhitelistDialog();

}  // namespace j8
