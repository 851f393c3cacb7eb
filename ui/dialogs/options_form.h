#pragma once
// "Options": the modal options dialog. A tree of option nodes on the left,
// one page per node on the right under a banner with the node's path and a
// line of description, and OK, Cancel and Apply below. Changes take effect
// only on Apply or OK; Cancel leaves every setting as it was, including the
// folder scope and the extension list edited from the Files page. The action
// buttons act at once: index now (or stop, or resume), clear the index
// files, switch the server mode.
//
// The dialog edits the current user's registry values, the settings store,
// the conduit and the scan schedules. What belongs to parts of the program
// that others build is reached through OptionsSeams().
//
// Thread: the user-interface thread.
#include <QDialog>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/message_wrappers.h"
#include "ui/dialogs/file_tree_model.h"
#include "ui/dialogs/options_model.h"
#include "ui/dialogs/whitelist_form.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace j8 {

class TFileTreeForm;
class TJ8HotKeyList;
class TSelectTreeForm;

// What the dialog needs of the rest of the program; an empty entry is a
// part not built (yet), and the dialog does without it.
struct TOptionsSeams {
  // The build has no network features: the Logging group is hidden.
  std::function<bool()> NoNetBuild;
  // The HTTP server mode (empty: the server is not built, the page says so
  // and offers nothing to change): running; switched on or off at once, with
  // its warning after it was switched on; the document converter its pages
  // need is there (false: the Server node is taken out of the tree; empty:
  // taken as there); and, on Apply, the port (a running server moves to it)
  // and "this machine only" (a running server follows it).
  struct TServerSeams {
    std::function<bool()> Running;
    std::function<void(bool on)> SetMode;
    std::function<void()> ShowWarning;
    std::function<bool()> Available;
    std::function<void(int port)> SetPort;
    std::function<void(bool local_only)> SetLocalOnly;
  };
  TServerSeams Server;
  // The tray program: told that its settings changed; the main window's
  // taskbar button shown when the icon goes away; the rapid-Ctrl key hook
  // switched (the "WM_RESET_DOUBLEHIT" notice).
  std::function<void()> NotifyTrayProgram;
  std::function<void(bool visible)> SetTaskbarButtonVisible;
  std::function<void(bool on)> ResetDoubleHit;
  // The window behind the dialog is hidden (in the tray).
  std::function<bool()> DesktopWindowHidden;
  // The mail preview's browser follows the HTML-pictures switch.
  std::function<void(bool allow)> SetAllowEmailImages;
  // The window's hot keys: the launch key (Ctrl+Alt+key) is edited as a
  // pending change, applied and saved on Apply and dropped on Cancel. Null:
  // no hot keys (the launch combo is hidden).
  TJ8HotKeyList* HotKeys = nullptr;
  // The saved searches' names, in the searches tree's order (their keys are
  // set on the keyboard page).
  std::function<std::vector<std::string>()> SavedSearchNames;
  // "Manage Tabs" of the window.
  std::function<void(int window_index)> ShowTabManager;
  // Stores a mail scanner's folder choice after the Folder Selection dialog.
  std::function<void(int db_id, int source, TSelectTreeForm& form)> SaveFolderSelection;
  // The text extraction drops its current request (before the index is
  // erased).
  std::function<void()> ClearTextRequest;
};
TOptionsSeams& OptionsSeams();

class TOptionsForm2 : public QObject, public TModalForm {
 public:
  // `page`: the low 16 bits pick the first node (1 Files, 3 Email, 4
  // Contacts, else Basic Options); bit 17 (0x20000) opens the extension list
  // with the scope dialog.
  TOptionsForm2(int page, int window_index, bool from_tray);
  ~TOptionsForm2() override;
  TWindowHandle Handle() override;
  int ShowModal() override;

  // ---- for the tests and the window ----
  QDialog& Dialog();
  QTreeWidget& Tree();
  QPushButton& ApplyButton();
  // A control of a page by its object name ("LoadAtStartup", "ScanEvery",
  // "ScanMinutes", ...); nullptr when there is none.
  template <typename T>
  T* Control(const char* name) const;
  // The node entries shown in the tree, in tree order.
  std::vector<int> ShownEntries() const;
  int NodeIndex() const { return node_index_; }
  const TNodeSettings& Node(int entry) const { return nodes_[entry]; }
  void SelectNode(int entry);
  // The pending data folder ("" none) and whether the current one was chosen again.
  const std::string& PendingDataPath() const { return pending_data_path_; }
  bool ResetDataPath() const { return reset_data_path_; }
  std::string LocationText() const;

  // Test hooks: the folder browser of the data folder and of the Outlook
  // Express store ("" cancelled), and
  // the scope and folder-selection dialogs (run instead of showing them
  // modally; answer the modal result).
  std::function<std::string(const std::string& start)> BrowseForFolder;
  // The data file chosen to add ("" none); a file dialog when empty.
  std::function<std::string()> BrowseForPstFile;
  std::function<int(TFileTreeForm&)> ScopeDialogHook;
  std::function<int(TSelectTreeForm&)> SelectTreeHook;

  // ---- handlers ----
  void OKClick();
  void ApplyClick();
  void CancelClick();
  void ControlChanged();
  void ButtonUpdateTimerTimer();
  void ManualIndexButtonClick();
  void SelectFoldersButtonClick();
  void StoreLocationButtonClick();
  void OEStoreBrowseClick();
  void FillPSTFileList();
  void AddPSTButtonClick();
  void RemovePSTButtonClick();
  void ClearIndexesClick();
  void ToggleServerClick();

 private:
  void BuildPages();
  QWidget* BasicPage();
  QWidget* IndexingPage();
  QWidget* ScannerPage();
  QWidget* ClientsPage();
  QWidget* DisplayPage();
  // A saved search's line on the keyboard page: "Work (Ctrl+Shift+W)".
  std::string SearchHotKeyCaption(const std::string& name) const;
  // The key combo of the selected search: its key and the free ones.
  void FillSearchHotKeyCombo();
  QWidget* KeyboardPage();
  QWidget* ServerPage();
  QWidget* SearchingPage();
  void FillControls();
  void FillNodes();
  void BuildTree();
  void TreeSelectionChanged();
  void ScanRadioClick(int type);
  void ShowSchedule();
  void SetupServerPage();
  void UpdateEnabling();
  // The Outlook Express store folder typed or chosen: kept and read anew.
  void ApplyOEStoreFolder();
  // Queues a new scan of the scanner from its start.
  void RestartScanner(int db_id, int source);
  TNodeSettings* CurNode();
  QAbstractButton* Check(const char* name) const;

  std::vector<TNodeSettings> nodes_;
  int page_ = 0;
  int window_index_ = 0;
  bool from_tray_ = false;
  bool updating_ = true;
  int node_index_ = 1;
  int cur_tab_ = -1, cur_db_ = -1, cur_source_ = -1;
  std::string pending_data_path_;
  bool reset_data_path_ = false;
  bool server_page_shown_ = true;
  // The scope and extension lists edited from the Files page, applied with
  // the other changes.
  std::optional<TFileScope> pending_scope_;
  std::optional<TWhitelistEdit> pending_extensions_;
  char launch_key_ = 0;

  std::unique_ptr<QDialog> dialog_;
  QTreeWidget* tree_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel *banner_title_ = nullptr, *banner_text_ = nullptr;
  QPushButton* apply_ = nullptr;
  std::vector<int> page_of_index_;  // stack position of each page number
  QTimer button_update_timer_;
};

template <typename T>
T* TOptionsForm2::Control(const char* name) const {
  return dialog_->findChild<T*>(QString::fromLatin1(name));
}

// Creates, shows and frees the dialog.
void ShowOptionsDialog(int page, int window_index, bool from_tray);
// The dialog is open now.
bool IsOptionsDialogOpen();

}  // namespace j8
