#pragma once
// The saved searches in the main window: the favourites tree and the
// searches tree (a dock at the window's left), the favourites bar (one
// latching button per favourite), the Searches menu and the File menu's
// Folder submenu, over one catalogue.
//
// Selecting a saved search (a click in a tree settles for 300 ms first; a
// button, a menu item or a name applies at once) shows it in the window.
// The search that is left keeps what the user changed in its working copy
// (".J8B"), which comes back the next time it is selected; the ".J8" file
// keeps what the user saved until "Save Search" or "Save Search As".
// With carry-over on, the terms the user added to the search left are added
// to the next one.
//
// Start-up: saved searches in sub-folders are gathered (the tree files are
// then rebuilt), the factory searches installed, the catalogue loaded, the
// tree files read (one that does not read is rebuilt from the files), the
// standard and sample packages the program carries installed once per
// version, files the tree does not know added, and the top levels ordered.
//
// Thread: the user-interface thread.
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ui/saved/search_tree.h"
#include "ui/saved/window_search.h"

class QAction;
class QSplitter;
class QMenu;
class QToolBar;

namespace j8 {

class TMainForm;
class TAdminIni;
class TSearchTreeView;

struct TSavedSearchOptions {
  std::string SavedSearchesPath;  // the ".J8" files
  std::string DataPath;           // "searchestree.ini", "favtree.ini", "favlist.ini"
  std::string FactoryPath;        // the factory ".J8" files ("" none)
  // The settings ([General] versions, the selection, "FavBar",
  // "CheckTrees"); null: the program's settings store, when there is one.
  TAdminIni* Settings = nullptr;
  // Messages and questions; null: message boxes.
  ITreeMessages* Messages = nullptr;
  // Problems with files (reported once each); null: the log.
  TSavedSearchReport Report;
  // A failed consistency check of the trees; null: the log.
  std::function<void(const std::string& description, const std::string& message)> ReportException;
  // The carry-over settings; null: the conduit's.
  std::function<bool()> CarryOverSearchTerms;
  std::function<int()> CarryOverClickType;
};

class TSavedSearchPane : public QWidget {
 public:
  TSavedSearchPane(TMainForm& form, TSavedSearchOptions options, QWidget* parent = nullptr);
  ~TSavedSearchPane() override;

  // Puts the pane into the form's left dock area, the bar at its top, and
  // the saved-search commands into the File menu and the Searches menu.
  static TSavedSearchPane* Install(TMainForm& form, TSavedSearchOptions options);

  TSearchTree& Searches() { return *searches_; }
  TSearchTree& Favourites() { return *favourites_; }
  TSavedSearchCatalogue& Catalogue() { return catalogue_; }
  QTreeWidget* SearchesView() const;
  QTreeWidget* FavouritesView() const;
  QToolBar* FavouritesBar() const { return bar_; }
  QMenu* SearchesMenu() const { return menu_; }
  QMenu* FolderMenu() const { return folder_menu_; }
  QMenu* ContextMenu() const { return context_menu_; }
  // The action of that object name in the menu or one of its submenus.
  static QAction* FindMenuAction(QMenu* menu, const char* name);
  TCurSearchSelectionInfo& Selection() { return selection_; }
  // The search state shown for an entry (its working state), null when
  // none has been loaded.
  const TSearchState* WorkingState(const std::string& name) const;

  // "Save Search As...": the dialog (modal).
  void SaveSearchAsButtonClick();
  // Saves the window's current search as `name` ("" a new name) in
  // `folder` (null: the top level) and selects it. False after a message.
  bool SaveSearchAs(const std::string& name, TTreeNode* folder);
  // "Save Search": the saved search in use takes the window's search.
  void SaveSearch1Click();
  // The saved search of that name, from the favourites tree, else the
  // searches tree, applied at once; false when neither has it.
  bool SelectSearchByName(const std::string& name, bool setPending = false, const std::string& pendingText = "");
  // Makes `entry` the saved search in use (its working copy when that still
  // fits its file); with `apply` the window shows it.
  void SelectSavedSearch(TSearchNodeData* entry, bool apply);
  // The window's search into the entry's working state, when it is the
  // saved search in use; and that state into its ".J8B".
  void CacheSearchState(TSearchNodeData* entry);
  void SaveNodeWorkingCopy(TSearchNodeData* entry);
  // Every loaded working state into its ".J8B".
  void SaveAllWorkingCopies();
  // Opens a ".J8" file from anywhere (a file manager, the command line, a
  // second start): one in the saved-searches folder is selected in the tree.
  bool OpenSearchFile(const std::string& path);
  bool AddToFavourites(const std::string& name);
  void RemoveFavoriteByName(const std::string& name);
  // Presses the favourite's button (as a click on it would).
  bool PressFavourite(const std::string& name, bool shiftHeld = false);
  // The favourite in use goes back to its saved terms (the window's Clear
  // command); false when no favourite is pressed or its file does not read.
  bool ResetDownFavorite();
  // Nothing is in use any more.
  void ClearSavedSearchSelection();
  // The window title names the saved search in use.
  void UpdateWindowCaption();
  // At the window's close: the search in use into its working copy, every
  // working copy, both trees and the selection.
  void SaveForClose();
  // Writes both tree files (and "favlist.ini" when it changed).
  void SaveTrees();
  // Rebuilds the views and the bar from the trees.
  void Refresh();

  // For tests and the views: runs the consistency check when [General]
  // "CheckTrees" is on.
  void CheckTrees(const std::string& reason);

 protected:
  // The window's close: the search in use goes to its working copy.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class TSearchTreeView;
  void Start();
  void Report(const std::string& message);
  void LoadSearchesTree(bool& standardInstalled, bool& rebuilt);
  void LoadFavoritesTree(bool standardInstalled, bool& rebuilt);
  void InstallSearchPackage(const std::string& installerName, const std::vector<std::string>& folderPath,
                            uint8_t type);
  void AddMissingSearchFiles();
  void OrganizeTrees(bool searchesRebuilt, bool favouritesRebuilt);
  void UpdateFavList();
  // The favourites tree's height follows its number of nodes.
  void TreeLayoutChanged();
  void SyncFavoritesWithSearches();
  void ApplyFocusedNode(TSearchTreeView* view, TTreeNode* old, TTreeNode* now, bool carry, bool focusBox,
                        bool highlightFavourite);
  void TreeChanged(TSearchTreeView* view);
  void HighlightCorrespondingFavoritesButton(const std::string& name);
  QAction* PressedButton() const;
  void ReleaseButtons(QAction* except);
  TSearchNodeData* InUse() const;
  void BuildSearchesMenu();
  void UpdateFolderMenu(QMenu* menu, TSearchTreeView* active);
  void BuildFolderActions(QMenu* menu, bool context);
  TSearchTreeView* ActiveView() const;
  std::string Setting(const char* key, const std::string& def);
  void SetSetting(const char* key, const std::string& value);
  bool CarryOver(bool shiftHeld) const;
  // A caption as shown: its language text ("Favorites" + caption) when the
  // language has one.
  std::string ShownCaption(const std::string& caption) const;
  std::unique_ptr<TSearchState> LoadWorkingCopy(const TSearchNodeData& entry);
  void EnsureSaved(TSearchNodeData& entry);

  TMainForm& form_;
  TSavedSearchOptions options_;
  std::unique_ptr<ITreeMessages> own_messages_;
  TSavedSearchCatalogue catalogue_;
  std::unique_ptr<TSearchTree> searches_;
  std::unique_ptr<TSearchTree> favourites_;
  TSearchTreeView* searches_view_ = nullptr;
  TSearchTreeView* favourites_view_ = nullptr;
  QSplitter* split_ = nullptr;
  QToolBar* bar_ = nullptr;
  QMenu* menu_ = nullptr;
  QMenu* folder_menu_ = nullptr;
  QMenu* context_menu_ = nullptr;
  QAction* folder_delete_ = nullptr;
  QAction* save_action_ = nullptr;  // File > Save Search
  TCurSearchSelectionInfo selection_;
  std::unique_ptr<TSearchState> carried_;
  std::string opened_search_file_;
  int check_trees_ = -1;  // [General] "CheckTrees", read once
  bool applying_ = false;
};

}  // namespace j8
