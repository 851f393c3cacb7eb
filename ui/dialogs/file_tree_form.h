#pragma once
// "Indexing Options": the file-index scope dialog over TFileTreeModel. A
// tree of folders with a state icon each (click it to step through the
// kinds), four options for the selected folder, a field to add a folder, the
// size limit of content indexing and the content extension list.
//
// OK checks the size limit (a bad one is refused with a message and the
// dialog stays open) and answers mrOk when something changed; Cancel throws
// every change away. The opener applies Scope() (ApplyFileScope) and
// Extensions() (ApplyWhitelistEdit).
//
// Thread: the user-interface thread.
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/message_wrappers.h"
#include "ui/dialogs/file_tree_model.h"
#include "ui/dialogs/whitelist_form.h"

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace j8 {

class TFileTreeForm : public QObject, public TModalForm {
 public:
  // `lister` is not owned and must outlive the form. `extensions`: an edit
  // of the extension lists not applied yet (null: the loaded lists).
  TFileTreeForm(TFileScope scope, TFileTreeEnv env, const TWhitelistEdit* extensions = nullptr);
  ~TFileTreeForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;

  // Opens the extension list as soon as the dialog shows.
  bool OpenExtensionsAtShow = false;

  TFileTreeModel& Model() { return model_; }
  const TFileScope& Scope() const { return model_.Result(); }
  bool ScopeChanged() const { return model_.Changed(); }
  // The extension lists when the user edited them.
  const std::optional<TWhitelistEdit>& Extensions() const { return extensions_; }

  QDialog& Dialog();
  QTreeWidget& Tree();
  QLineEdit& FolderEdit();
  QLineEdit& SizeEdit();
  QComboBox& SizeUnit();
  QRadioButton& KindButton(int kind);
  // The tree item of a model node (nullptr when not shown).
  QTreeWidgetItem* ItemOf(const TFileTreeNode* node) const;
  // Opens the extension list (the "Specify Extensions" button). Tests set
  // the hook to work on the form before it runs.
  std::function<void(TWhiteListForm&)> WhitelistHook;
  void WhitelistButtonClick();
  // The "Add to List" button.
  void AddFolderClick();
  // The OK button: true when the dialog closed.
  bool OKButtonClick();
  // Clicks on the state icon of `item`.
  void StateIconClick(QTreeWidgetItem* item);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidgetItem* AddItem(TFileTreeNode* node, QTreeWidgetItem* parent);
  void FillItem(QTreeWidgetItem* item);
  void RefreshStates();
  void RefreshItem(QTreeWidgetItem* item);
  void UpdateOptionControls();
  void RadioClick(int kind);
  void SetKind(QTreeWidgetItem* item, int kind);
  void LazyFillTimer();
  TFileTreeNode* NodeOf(QTreeWidgetItem* item) const;

  TFileTreeModel model_;
  std::optional<TWhitelistEdit> extensions_;
  const TWhitelistEdit* start_extensions_ = nullptr;
  std::unique_ptr<QDialog> dialog_;
  QTreeWidget* tree_ = nullptr;
  QLineEdit* current_ = nullptr;
  QRadioButton* radios_[6] = {};
  QLabel* override_label_ = nullptr;
  QLineEdit* folder_edit_ = nullptr;
  QPushButton* add_button_ = nullptr;
  QLineEdit* size_edit_ = nullptr;
  QComboBox* size_unit_ = nullptr;
  bool size_changed_ = false;
  bool updating_ = false;
  QTimer lazy_timer_;
  std::vector<TFileTreeNode*> pending_;
};

// Opens the dialog on its own (from the main window): an accepted result is
// applied at once. With `open_extensions` the extension list opens with it.
void ShowFileScopeDialog(bool open_extensions);

}  // namespace j8
