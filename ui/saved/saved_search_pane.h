#pragma once
// The saved searches in the main window: the searches tree and the
// favourites tree (a dock at the window's left), the favourites bar (one
// button per favourite) and the Searches menu, over one catalogue. Opening a
// saved search shows it in the window; "Save Search As" stores the window's
// current search as a new saved search.
//
// Start-up: saved searches in sub-folders are gathered (the tree files are
// then rebuilt), the factory searches are installed, the catalogue loaded,
// the tree files read (one that does not read is rebuilt from the files,
// with the default favourites) and saved again.
//
// Thread: the user-interface thread.
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/saved/search_tree.h"

class QMenu;
class QToolBar;

namespace j8 {

class TMainForm;

struct TSavedSearchOptions {
  std::string SavedSearchesPath;  // the ".J8" files
  std::string DataPath;           // "searchestree.ini", "favtree.ini"
  std::string FactoryPath;        // the factory ".J8" files ("" none)
  // Messages and questions; null: message boxes.
  ITreeMessages* Messages = nullptr;
  // Problems with files (reported once each); null: the log.
  TSavedSearchReport Report;
};

class TSearchTreeView;

class TSavedSearchPane : public QWidget {
 public:
  TSavedSearchPane(TMainForm& form, TSavedSearchOptions options, QWidget* parent = nullptr);
  ~TSavedSearchPane() override;

  // Puts the pane into the form's left dock area and the bar at its top.
  static TSavedSearchPane* Install(TMainForm& form, TSavedSearchOptions options);

  TSearchTree& Searches() { return *searches_; }
  TSearchTree& Favourites() { return *favourites_; }
  TSavedSearchCatalogue& Catalogue() { return catalogue_; }
  QTreeWidget* SearchesView() const;
  QTreeWidget* FavouritesView() const;
  QToolBar* FavouritesBar() const { return bar_; }
  QMenu* SearchesMenu() const { return menu_; }

  // Saves the window's current search as `name` ("" a new name) in the
  // selected folder; the new node is selected. False after a message.
  bool SaveSearchAs(const std::string& name);
  // Shows the saved search of that name; false when there is none or it
  // does not read (reported).
  bool OpenSavedSearch(const std::string& name);
  // Opens a ".J8" file from anywhere (a file manager, the command line).
  bool OpenSearchFile(const std::string& path);
  bool AddToFavourites(const std::string& name);
  // Writes both tree files.
  void SaveTrees();
  // Rebuilds the views, the bar and the menu from the trees.
  void Refresh();

 private:
  void Start();
  void Report(const std::string& message);

  TMainForm& form_;
  TSavedSearchOptions options_;
  std::unique_ptr<ITreeMessages> own_messages_;
  TSavedSearchCatalogue catalogue_;
  std::unique_ptr<TSearchTree> searches_;
  std::unique_ptr<TSearchTree> favourites_;
  TSearchTreeView* searches_view_ = nullptr;
  TSearchTreeView* favourites_view_ = nullptr;
  QToolBar* bar_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace j8
