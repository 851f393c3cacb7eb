#include "ui/saved/saved_search_pane.h"

#include <QAction>
#include <QDockWidget>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#include "base/log_sink.h"
#include "ui/main/main_form.h"
#include "ui/saved/window_search.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

class TBoxMessages : public ITreeMessages {
 public:
  explicit TBoxMessages(QWidget* parent) : parent_(parent) {}
  void Error(const std::string& text, const std::string& title) override {
    QMessageBox::information(parent_, QString::fromStdString(title), QString::fromStdString(text));
  }
  bool Confirm(const std::string& text, const std::string& title) override {
    return QMessageBox::question(parent_, QString::fromStdString(title), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  std::string Text(const std::string& key) override { return TreeDefaultText(key); }

 private:
  QWidget* parent_;
};

TTreeNode* NodeOf(QTreeWidgetItem* item) {
  return item == nullptr ? nullptr : reinterpret_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>());
}

const char* const kDefaultFavourites[] = {"Email", "Attachments", "Files", "Contacts", "All",
                                          "Inbox", "Sent Items", "Documents", "Pictures", "Music"};

}  // namespace

// One tree's view: items mirror the tree's nodes (rebuilt after every
// change); renames, drops and clicks go to the pane.
class TSearchTreeView : public QTreeWidget {
 public:
  TSearchTreeView(TSearchTree& tree, QWidget* parent) : QTreeWidget(parent), tree_(tree) {
    setHeaderHidden(true);
    setColumnCount(1);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
      if (!rebuilding_ && OnRenamed) OnRenamed(NodeOf(item), item->text(0).toStdString());
    });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { Open(item); });
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) { Open(item); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
      if (!rebuilding_) tree_.Select(NodeOf(item));
    });
  }

  void Rebuild() {
    rebuilding_ = true;
    clear();
    QTreeWidgetItem* current = nullptr;
    std::function<void(const TTreeNode&, QTreeWidgetItem*)> add = [&](const TTreeNode& n, QTreeWidgetItem* parent) {
      for (const auto& c : n.Children) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        item->setText(0, QString::fromStdString(c->Caption));
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c.get())));
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        if (c->IsFolder()) f |= Qt::ItemIsDropEnabled;
        if (!c->IsLocked()) f |= Qt::ItemIsEditable;
        item->setFlags(f);
        if (c->IsLocked()) item->setForeground(0, Qt::blue);
        if (c.get() == tree_.Selected()) current = item;
        add(*c, item);
        item->setExpanded(c->Expanded);
      }
    };
    add(tree_.Root(), nullptr);
    if (current) setCurrentItem(current);
    rebuilding_ = false;
  }

  QTreeWidgetItem* ItemOf(const TTreeNode* node) const {
    for (QTreeWidgetItemIterator it(const_cast<TSearchTreeView*>(this)); *it; ++it)
      if (NodeOf(*it) == node) return *it;
    return nullptr;
  }

  std::function<void(TTreeNode*)> OnOpen;
  std::function<void(TTreeNode*, const std::string&)> OnRenamed;
  // A drop: the dragged node (of `from`), the node under the drop (null:
  // none) and its zone.
  std::function<void(TSearchTreeView* from, TTreeNode* dragged, TTreeNode* target, int zone)> OnDropped;

 protected:
  void dropEvent(QDropEvent* e) override {
    auto* from = dynamic_cast<TSearchTreeView*>(e->source());
    if (from == nullptr) {
      e->ignore();
      return;
    }
    TTreeNode* dragged = NodeOf(from->currentItem());
    const QPoint pos = e->position().toPoint();
    QTreeWidgetItem* over = itemAt(pos);
    const QRect r = over ? visualItemRect(over) : QRect();
    const int zone = over ? TSearchTree::GetDropZone(r.top(), r.height(), pos.y()) : 0;
    // The trees are rebuilt from the model; the view's own move is not wanted.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (OnDropped && dragged) {
      TTreeNode* target = NodeOf(over);
      QTimer::singleShot(0, this, [this, from, dragged, target, zone] { OnDropped(from, dragged, target, zone); });
    }
  }

 private:
  void Open(QTreeWidgetItem* item) {
    TTreeNode* n = NodeOf(item);
    if (n != nullptr && n->IsSearch() && OnOpen) OnOpen(n);
  }

  TSearchTree& tree_;
  bool rebuilding_ = false;
};

TSavedSearchPane::TSavedSearchPane(TMainForm& form, TSavedSearchOptions options, QWidget* parent)
    : QWidget(parent), form_(form), options_(std::move(options)) {
  if (options_.Messages == nullptr) {
    own_messages_ = std::make_unique<TBoxMessages>(this);
    options_.Messages = own_messages_.get();
  }
  searches_ = std::make_unique<TSearchTree>(catalogue_, *options_.Messages, &form_.TabModel());
  favourites_ = std::make_unique<TSearchTree>(catalogue_, *options_.Messages, &form_.TabModel());
  searches_view_ = new TSearchTreeView(*searches_, this);
  searches_view_->setObjectName("SearchesTree");
  favourites_view_ = new TSearchTreeView(*favourites_, this);
  favourites_view_->setObjectName("FavoriteSearchesTree");
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(favourites_view_);
  split->addWidget(searches_view_);
  split->setStretchFactor(1, 3);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(split);
  bar_ = new QToolBar("Favorites", this);
  bar_->setObjectName("FavoritesBar");
  menu_ = new QMenu("Searc&hes", this);

  for (TSearchTreeView* v : {searches_view_, favourites_view_}) {
    v->OnOpen = [this](TTreeNode* n) {
      if (n->Data) OpenSavedSearch(n->Data->Name);
    };
    v->OnRenamed = [this, v](TTreeNode* n, const std::string& caption) {
      TSearchTree& tree = v == searches_view_ ? *searches_ : *favourites_;
      if (n != nullptr && tree.RenameNode(n, caption) && n->Data)
        for (TSearchTree* t : {searches_.get(), favourites_.get()})
          for (TTreeNode* other : t->AllNodes())
            if (other->Data == n->Data) other->Caption = n->Data->Name;
      SaveTrees();
      QTimer::singleShot(0, this, [this] { Refresh(); });
    };
    v->OnDropped = [this, v](TSearchTreeView* from, TTreeNode* dragged, TTreeNode* target, int zone) {
      if (from == v) {
        TSearchTree& tree = v == searches_view_ ? *searches_ : *favourites_;
        if (target != nullptr) tree.MoveNodeByZone(dragged, target, zone);
        else tree.MoveNode(dragged, nullptr, static_cast<int>(tree.Root().Children.size()));
      } else if (v == favourites_view_ && dragged->IsSearch() && dragged->Data) {
        AddToFavourites(dragged->Data->Name);
      }
      SaveTrees();
      Refresh();
    };
    v->setContextMenuPolicy(Qt::ActionsContextMenu);
  }
  auto add = [this](QTreeWidget* view, const char* text, std::function<void()> fn) {
    auto* a = new QAction(text, view);
    connect(a, &QAction::triggered, this, std::move(fn));
    view->addAction(a);
  };
  add(searches_view_, "&New Folder", [this] {
    if (TTreeNode* f = searches_->AddNewFolder()) {
      SaveTrees();
      Refresh();
      if (QTreeWidgetItem* item = searches_view_->ItemOf(f)) searches_view_->editItem(item);
    }
  });
  add(searches_view_, "&Rename", [this] {
    if (QTreeWidgetItem* item = searches_view_->currentItem()) searches_view_->editItem(item);
  });
  add(searches_view_, "&Delete", [this] {
    if (searches_->DeleteCurrentSelection()) {
      for (TTreeNode* n : favourites_->AllNodes())
        if (n->Data && n->Data->Deleted) favourites_->RemoveNode(n);
      SaveTrees();
      Refresh();
    }
  });
  add(searches_view_, "&Add to Favorites Folder", [this] {
    if (TTreeNode* n = searches_->Selected(); n && n->Data) AddToFavourites(n->Data->Name);
  });
  add(favourites_view_, "Re&move from Favorite Searches", [this] {
    if (TTreeNode* n = favourites_->Selected()) {
      if (n->Data) n->Data->Favourite = false;
      favourites_->RemoveNode(n);
      SaveTrees();
      Refresh();
    }
  });
  Start();
}

TSavedSearchPane::~TSavedSearchPane() = default;

TSavedSearchPane* TSavedSearchPane::Install(TMainForm& form, TSavedSearchOptions options) {
  auto* dock = new QDockWidget("Saved Searches", &form);
  dock->setObjectName("SearchesPane");
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  auto* pane = new TSavedSearchPane(form, std::move(options), dock);
  dock->setWidget(pane);
  form.addDockWidget(Qt::LeftDockWidgetArea, dock);
  form.addToolBar(Qt::TopToolBarArea, pane->FavouritesBar());
  // File > Save Search As... after Save Search, and the Searches menu before Tools.
  QMenuBar* bar = form.menuBar();
  QMenu* file = nullptr;
  QAction* tools = nullptr;
  for (QAction* a : bar->actions()) {
    if (a->text() == "&File") file = a->menu();
    if (a->text() == "&Tools") tools = a;
  }
  if (file != nullptr) {
    auto* saveAs = new QAction("Save Search &As...", file);
    saveAs->setObjectName("SaveSearchAs");
    QObject::connect(saveAs, &QAction::triggered, pane, [pane] {
      if (!pane->SaveSearchAs("")) return;
      // The new search is named in place.
      if (QTreeWidgetItem* item = pane->searches_view_->ItemOf(pane->searches_->Selected()))
        pane->searches_view_->editItem(item);
    });
    const QList<QAction*> acts = file->actions();
    QAction* before = nullptr;
    for (qsizetype i = 0; i + 1 < acts.size(); ++i)
      if (acts[i]->text() == "&Save Search") before = acts[i + 1];
    file->insertAction(before, saveAs);
  }
  bar->insertMenu(tools, pane->SearchesMenu());
  return pane;
}

QTreeWidget* TSavedSearchPane::SearchesView() const { return searches_view_; }
QTreeWidget* TSavedSearchPane::FavouritesView() const { return favourites_view_; }

void TSavedSearchPane::Report(const std::string& message) {
  if (options_.Report) options_.Report(message);
  else BaseLog("Saved searches: " + message);
}

void TSavedSearchPane::Start() {
  const std::string saved = options_.SavedSearchesPath;
  std::error_code ec;
  fs::create_directories(saved, ec);
  fs::create_directories(options_.DataPath, ec);
  const TSavedSearchReport report = [this](const std::string& m) { Report(m); };
  const std::string searchesFile = (fs::path(options_.DataPath) / "searchestree.ini").string();
  const std::string favFile = (fs::path(options_.DataPath) / "favtree.ini").string();
  if (FlattenSavedSearchFolder(saved, report)) {
    fs::remove(searchesFile, ec);
    fs::remove(favFile, ec);
  }
  std::string factory = options_.FactoryPath;
  if (factory.empty() || ListSavedSearchFiles(factory).empty()) {
    // The program's own copies, when its folder holds none.
    factory = (fs::path(options_.DataPath) / "factory searches").string();
    try {
      WriteCarriedFactorySearches(factory);
    } catch (const Exception& e) {
      Report(std::string("The factory searches could not be written: ") + e.what());
    }
  }
  InstallFactorySearches(factory, saved, false, &form_.TabModel(), report);
  catalogue_.Load(saved, &form_.TabModel(), report);

  if (!searches_->LoadTree(searchesFile)) fs::remove(searchesFile, ec);
  searches_->AttachAllNodeData();
  // Saved searches the tree does not know yet go to its top level.
  for (const auto& e : catalogue_.Entries())
    if (!e->Deleted && searches_->LocateSearchNode(e->Name) == nullptr) searches_->AddSearchNode(nullptr, e.get());

  const bool favRebuilt = !favourites_->LoadTree(favFile);
  if (favRebuilt) {
    fs::remove(favFile, ec);
    for (const char* name : kDefaultFavourites)
      if (TSearchNodeData* e = catalogue_.LookUp(name); e && !favourites_->LocateSearchNode(name))
        favourites_->AddSearchNode(nullptr, e);
  }
  favourites_->AttachAllNodeData();
  for (TTreeNode* n : favourites_->AllNodes())
    if (n->Data) n->Data->Favourite = true;
  SaveTrees();
  Refresh();
}

void TSavedSearchPane::SaveTrees() {
  searches_->SaveTree((fs::path(options_.DataPath) / "searchestree.ini").string());
  favourites_->SaveTree((fs::path(options_.DataPath) / "favtree.ini").string());
}

void TSavedSearchPane::Refresh() {
  searches_view_->Rebuild();
  favourites_view_->Rebuild();
  bar_->clear();
  for (const auto& n : favourites_->Root().Children) {
    if (!n->IsSearch() || n->Data == nullptr) continue;
    const std::string name = n->Data->Name;
    QAction* a = bar_->addAction(QString::fromStdString(name));
    a->setObjectName(QString::fromStdString("fav:" + name));
    connect(a, &QAction::triggered, this, [this, name] { OpenSavedSearch(name); });
  }
  menu_->clear();
  std::function<void(const TTreeNode&, QMenu*)> fill = [&](const TTreeNode& parent, QMenu* into) {
    for (const auto& c : parent.Children) {
      if (c->IsFolder()) {
        fill(*c, into->addMenu(QString::fromStdString(c->Caption)));
      } else if (c->Data) {
        const std::string name = c->Data->Name;
        QAction* a = into->addAction(QString::fromStdString(name));
        connect(a, &QAction::triggered, this, [this, name] { OpenSavedSearch(name); });
      }
    }
  };
  fill(searches_->Root(), menu_);
}

bool TSavedSearchPane::SaveSearchAs(const std::string& name) {
  std::unique_ptr<TSearchState> state = CaptureCurrentSearch(form_);
  TTreeNode* n = searches_->CreateSavedSearch(name, true, *state);
  if (n == nullptr) return false;
  SaveTrees();
  Refresh();
  return true;
}

bool TSavedSearchPane::OpenSavedSearch(const std::string& name) {
  TSearchNodeData* e = catalogue_.LookUp(name);
  if (e == nullptr) return false;
  return OpenSearchFile(catalogue_.GetSearchFilePath(*e));
}

bool TSavedSearchPane::OpenSearchFile(const std::string& path) {
  try {
    auto state = LoadSavedSearchFile(path, &form_.TabModel());
    if (!ApplySavedSearch(form_, *state)) {
      Report("\"" + path + "\" belongs to the tab \"" + state->TabName + "\", which this window does not have.");
      return false;
    }
    return true;
  } catch (const Exception& e) {
    Report(std::string("The saved search cannot be opened: ") + e.what());
    return false;
  }
}

bool TSavedSearchPane::AddToFavourites(const std::string& name) {
  TSearchNodeData* e = catalogue_.LookUp(name);
  if (e == nullptr || favourites_->LocateSearchNode(name) != nullptr) return false;
  favourites_->AddSearchNode(nullptr, e);
  e->Favourite = true;
  SaveTrees();
  Refresh();
  return true;
}

}  // namespace j8
