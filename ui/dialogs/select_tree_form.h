#pragma once
// "Folder Selection": a tree whose nodes carry a check state (0 no box, 1 not
// ticked, 2 ticked, 3 partly ticked) for a scanner's folders. The owner
// fills the tree, sets the callbacks, shows the form modally and reads the
// states back; the form knows nothing about scanners.
//
// A click on a node's box steps its state (1 and 2 in turn, or 1, 2, 3 in
// three-state mode; a node in another state keeps it) and, unless Ctrl is
// held, gives the new state to every node below that the can-tick predicate
// accepts (a refused node keeps its state and its subtree is skipped).
//
// Thread: the user-interface thread.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scan/folder_selection.h"
#include "services/message_wrappers.h"

class QDialog;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace j8 {

class TSelectTreeForm : public QObject, public TModalForm, public IFolderSelection {
 public:
  TSelectTreeForm();
  ~TSelectTreeForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;

  // ---- filling (the owner) ----
  // A node with a caption, a state and the owner's 32-bit folder key; at the
  // top level when `parent` is null.
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& caption, int state, int32_t key = 0);
  static int State(const QTreeWidgetItem* node);
  static void SetState(QTreeWidgetItem* node, int state);
  static int32_t Key(const QTreeWidgetItem* node);
  // The folder a node stands for ("" none).
  static std::string Folder(const QTreeWidgetItem* node);

  // ---- a scanner's folders (scan/folder_selection.h) ----
  int AddFolderNode(int parent, const std::string& caption, int state, const std::string& folder) override;
  void ExpandAllNodes() override;
  std::vector<std::pair<std::string, bool>> FolderStates() const override;

  // ---- settings and callbacks ----
  bool ThreeState = false;
  std::function<void(QTreeWidgetItem* node)> Expanding;
  std::function<void(QTreeWidgetItem* node, void* data2)> StateChanged;
  std::function<void(QTreeWidgetItem* node)> TickedChild;
  std::function<bool(QTreeWidgetItem* node, void* data)> CanTick;
  std::function<void(const std::string& file_name, TSelectTreeForm& form, void* data)> AddFolder;
  std::function<bool(int32_t key, void* data)> RemoveFolder;
  std::function<void(bool accepted, void* data)> Closed;
  void* Data = nullptr;
  void* Data2 = nullptr;
  // Shows the Add Folders and Remove Folders buttons.
  void ShowFolderButtons(bool show);
  // Picks the file for Add Folders (tests replace it); "" when cancelled.
  std::function<std::string()> PickFile;

  // ---- handlers ----
  // A mouse press on the node's box (ctrl: this node only).
  void StateIconClick(QTreeWidgetItem* node, bool ctrl);
  void SelectAllButtonClick();
  void DeselectAllButtonClick();
  void AddFoldersButtonClick();
  void RemoveFoldersButtonClick();
  void OKButtonClick();
  void CancelButtonClick();

  QDialog& Dialog();
  QTreeWidget& Tree();
  QLabel& Caption();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Propagate(QTreeWidgetItem* node, int state);
  void SetAll(int state);

  std::unique_ptr<QDialog> dialog_;
  QTreeWidget* tree_ = nullptr;
  QLabel* label_ = nullptr;
  QPushButton *add_ = nullptr, *remove_ = nullptr;
  bool collapsing_ = false;
  // The nodes AddFolderNode made, by id (cleared when a node is removed).
  std::vector<QTreeWidgetItem*> folder_nodes_;
};

}  // namespace j8
