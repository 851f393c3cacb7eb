#pragma once
// "Save As": the name of the new saved search and the folder of the
// searches tree it goes into ("Root" for the top level). OK is enabled
// while the name is not empty; a name the folder cannot hold, or one the
// searches tree has already, is refused with a message and the dialog stays
// open.
//
// Thread: the user-interface thread.
#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace j8 {

class TSearchTree;
struct TTreeNode;
class ITreeMessages;

class TSaveSearchAsForm : public QDialog {
 public:
  // `save` stores the window's search under the name in the folder (null:
  // the top level); false when it could not (it has said why).
  using SaveFn = std::function<bool(const std::string& name, TTreeNode* folder)>;
  TSaveSearchAsForm(TSearchTree& searches, ITreeMessages& messages, SaveFn save, QWidget* parent = nullptr);

  QLineEdit* Edit1() const { return edit_; }
  QTreeWidget* DirectoryTree() const { return dirs_; }
  QPushButton* OkayButton() const { return ok_; }
  // The folder item of a tree node (null: Root).
  QTreeWidgetItem* ItemOf(const TTreeNode* folder) const;

 private:
  void OkayButtonClick();

  TSearchTree& searches_;
  ITreeMessages& messages_;
  SaveFn save_;
  QLineEdit* edit_;
  QTreeWidget* dirs_;
  QPushButton* ok_;
  QTreeWidgetItem* root_;
};

// The message for a name the folder cannot hold.
std::string InvalidSavedSearchNameMessage(ITreeMessages& messages);

}  // namespace j8
