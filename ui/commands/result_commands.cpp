/*
 * Connects the main window's menus, toolbar, context menus and keys to the commands on the
 * selected results. The constructor makes one named action for each listed command, connects them,
 * and then builds the menus and the bar by looking the actions up by name, so the actions must
 * exist first. Whenever the selection changes, SelectionChanged works out the kind of the rows,
 * enables the fitting actions and shows that kind's toolbar. Most work on the items passes to
 * TItemCommands, while copying, dragging, going between e-mails and attachments, and printing are
 * steered from here.
 */
#include "ui/commands/result_commands.h"

#include <QAbstractScrollArea>
#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QInputDialog>
#include <QPrinter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <array>

#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/attachments.h"
#include "mail/email_preview.h"
#include "mail/mail_client.h"
#include "scan/conduit.h"
#include "services/message_wrappers.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"
#include "ui/commands/export_dialog.h"
#include "ui/commands/print_commands.h"
#include "ui/commands/toolbar_customize_form.h"
#include "ui/dialogs/column_chooser.h"
#include "ui/dialogs/options_form.h"
#include "ui/header/column_strip.h"
#include "ui/header/column_strip_view.h"
#include "ui/header/header_form.h"
#include "ui/main/main_form.h"
#include "ui/model/list_helpers.h"

namespace j8 {
namespace {

// These are field numbers of the combined database, so each reader below first checks that the
// tab's database is ALL_DB.
constexpr int kTypeField = 1, kClientField = 8, kAttachmentsField = 19;

}  // namespace

// The caller owns the result; the clipboard or a QDrag takes it over, and the drag hook's path
// deletes it. Empty parts are left out, so a payload of text alone offers no file list to the
// receiver.
QMimeData* MakeCopyMimeData(const TCopyPayload& payload) {
  auto* data = new QMimeData;
  if (!payload.Files.empty()) {
    QList<QUrl> urls;
    for (const std::string& f : payload.Files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
    data->setUrls(urls);
  }
  if (!payload.Text.empty()) data->setText(QString::fromStdString(payload.Text));
  return data;
}

TResultCommands::TResultCommands(TMainForm& form)
    : QObject(&form),
      form_(form),
      commands_({&form, &form.ListPane(), [&form](const std::string& k) { return form.LanguageText(k); },
                 [&form] { return form.CopyVisibleColsToString(); }, {},
                 [&form] {
                   // The search step comes first because the count in the status bar is taken from
                   // the new results.
                   form.SearchLoop().ForcedSearchStep();
                   form.UpdateResultCountStatus();
                 },
                 {}}) {
  // Every command gets its action before anything is connected; the lookups by name in `on` and in
  // the menus rely on it.
  for (const TCommandInfo& c : ResultCommands()) Make(c.Name, c.Caption, c.Shortcut);
  std::set<std::string> handled;
  auto on = [this, &handled](const char* name, auto fn) {
    // Remembers which commands have a handler. The loop further down connects the rest to
    // NotAvailable, so no command does both.
    handled.insert(name);
    connect(Action(name), &QAction::triggered, this, fn);
  };
  auto open = [this] { Open(form_.ListPane().FirstSelected()); };
  for (const char* n : {"OpenFileButton", "OpenAttachmentsButton", "OpenMailButton", "OpenContactButton",
                        "OpenNoteButton", "OpenOTaskButton", "OpenAppointmentButton", "OpenJournalButton"})
    on(n, open);
  on("SendFileButton", [this] { commands_.SendFilesByEmail(); });
  on("LocateOnDiskButton", [this] { commands_.LocateOnDisk(); });
  on("FilePropertiesButton", [this] { commands_.ShowProperties(); });
  on("DeleteFilesButton", [this] {
    // The triggered signal does not carry the modifier keys, so Shift is read from the keyboard at
    // the moment of the command.
    commands_.DeleteFiles(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
  });
  const auto shift = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); };
  auto reply = [this](int action) {
    // Replying and forwarding act on the first selected e-mail alone, however many are selected.
    const int32_t first = form_.ListPane().FirstSelected();
    if (first >= 0) ReplyOrForwardEmail(first, action);
  };
  on("ReplyButton", [reply] { reply(1); });
  on("ReplyToAllButton", [reply] { reply(2); });
  on("ForwardEmailButton", [reply] { reply(3); });
  on("NewEmailButton", [] { SendNewMessage("", "", nullptr, "", nullptr); });
  on("OpenAttachmentEmailButton", [this] { commands_.OpenEmailItems(); });
  on("OpenEmailAttachmentsButton", [this] { commands_.OpenEmailAttachments(); });
  on("DeleteEmailButton", [this, shift] { commands_.DeleteItems("emails", true, shift()); });
  // With `everywhere` false this takes the rows out of the index and leaves the mail itself in
  // place, unlike DeleteEmailButton above.
  on("DeleteFromKesp1", [this] { commands_.DeleteItems("emails", false, false); });
  on("DeleteOutlookItemButton", [this, shift] {
    commands_.DeleteItems(TItemCommands::TabItemsWord(form_.CurrentTabId()), true, shift());
  });
  on("MarkReadButton", [this] { commands_.MarkSelectedRead(true); });
  on("MarkCompleteButton", [this] {
    // Zero means that no Lotus to-do was selected. One that was tried and failed counts, and has
    // already shown its own message.
    if (commands_.MarkTasksComplete() == 0) NotAvailable();
  });
  on("MarkUnreadButton", [this] { commands_.MarkSelectedRead(false); });
  for (const char* n : {"MoveEmailButton", "MoveAttachmentEmailButton", "MoveEmailToFolderButton"})
    on(n, [this] { commands_.MoveOrCopyEmail(false); });
  on("CopyEmailButton", [this] { commands_.MoveOrCopyEmail(true); });
  commands_.SetFolderChooser([this](const std::vector<std::string>& folders) {
    QStringList items;
    for (const std::string& f : folders) items << QString::fromStdString(f);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(&form_, QString::fromStdString(Text("ChooseFolder", "Choose Folder")),
                                                 QString::fromStdString(Text("ChooseFolderPrompt", "Folder:")), items,
                                                 0, false, &ok);
    // On Cancel getItem still returns an entry of the list, so `ok` has to decide. The "" stops
    // MoveOrCopyEmail before it copies anything.
    return ok ? chosen.toStdString() : std::string();
  });
  on("GoToEmailButton", [this] { GoTo(true); });
  on("GoToEmailAttachmentsButton", [this] { GoTo(false); });
  // The number picks the source of the page in PrintItem: 0 the row's file, 2 the e-mail's
  // preview, anything else the row's columns.
  on("PrintFilesButton", [this] { PrintItem(0); });
  on("PrintEmailButton", [this] { PrintItem(2); });
  on("PrintOutlookItemButton", [this] { PrintItem(6); });
  // What needs a mail or PIM client's own interface (Outlook's folders and
  // data files, contacts, calendar, notes, journal and tasks) answers that
  // it is not available here.
  for (const TCommandInfo& c : ResultCommands()) {
    QAction* a = Action(c.Name);
    if (!handled.count(c.Name)) connect(a, &QAction::triggered, this, [this] { NotAvailable(); });
  }

  actions_bar_ = new QToolBar(QString::fromStdString(Text("IDS_643", "Actions Toolbar")), &form);
  actions_bar_->setObjectName("ActionsToolbar");
  actions_bar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  form.addToolBar(Qt::TopToolBarArea, actions_bar_);
  // The bar settings live under DataPath; without one the layouts keep their initial state.
  if (!DataPath.empty()) {
    TSafeIni ini(BarSettingsFile());
    layouts_.Load(ini);
  }
  actions_bar_->setVisible(layouts_.ActionsVisible());
  // One menu for each of these kinds is made once and kept. For another kind ContextMenu answers
  // null, which the callers check.
  for (int kind : {0, 2, 3, 6, 7, 8, 9, 10}) {
    auto* menu = new QMenu(&form);
    FillMenu(menu, ContextMenuLinks(kind));
    context_menus_[kind] = menu;
  }
  BuildMenus();
  // A scroll area receives its mouse events on the viewport, so the filter that watches for
  // presses goes there and not on the list widget.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(form.ListPaneWidget())) area->viewport()->installEventFilter(this);
  // Comes last because it uses the toolbar, the context menus and the Actions menu made above.
  SelectionChanged();
}

// Watches without consuming: a press clears the drag flag, and the event still goes on to the
// list.
bool TResultCommands::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) ButtonPressed();
  return QObject::eventFilter(watched, event);
}

TResultCommands::~TResultCommands() = default;

std::string TResultCommands::Text(const std::string& key, const std::string& fallback) const {
  std::string t = form_.LanguageText(key);
  return t.empty() ? fallback : t;
}

// The action is registered under its name, so the Edit and Export actions made later by BuildMenus
// can be found by a toolbar layout as well.
QAction* TResultCommands::Make(const std::string& name, const QString& caption, const QString& shortcut) {
  auto* a = new QAction(caption, this);
  a->setObjectName(QString::fromStdString(name));
  if (!shortcut.isEmpty()) a->setShortcut(QKeySequence(shortcut));
  actions_[name] = a;
  return a;
}

// Null for an unknown name. FillMenu and ShowTemplate skip such links; SelectionChanged needs no
// check, as its names are those the constructor made actions for.
QAction* TResultCommands::Action(const std::string& name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* TResultCommands::ContextMenu(int kind) const {
  auto it = context_menus_.find(kind);
  return it == context_menus_.end() ? nullptr : it->second;
}

void TResultCommands::FillMenu(QMenu* menu, const std::vector<TBarLink>& links) {
  for (const TBarLink& l : links) {
    // An empty action name means a separator and is tested first, so a link that carries a submenu
    // needs a non-empty name too.
    if (l.Action.empty()) {
      menu->addSeparator();
    } else if (!l.Sub.empty()) {
      QMenu* sub = menu->addMenu(QString::fromStdString(l.Caption));
      FillMenu(sub, l.Sub);
    } else if (QAction* a = Action(l.Action)) {
      menu->addAction(a);
    }
  }
}

void TResultCommands::BuildMenus() {
  QMenuBar* bar = form_.menuBar();
  bar->setObjectName("MenuToolbar");
  // File
  QMenu* file = bar->addMenu("&File");
  QAction* save = file->addAction("&Save Search");
  save->setShortcut(QKeySequence("Ctrl+S"));
  save->setEnabled(false);  // saved searches come with their own window work
  file->addAction("Save Search &As...")->setEnabled(false);
  QMenu* openSub = file->addMenu("&Open");
  QAction* openSelected = openSub->addAction("Selected &Items");
  connect(openSelected, &QAction::triggered, this, [this] { Open(form_.ListPane().FirstSelected()); });
  openSub->addAction("&Search")->setEnabled(false);
  connect(openSub, &QMenu::aboutToShow, this,
          [this, openSelected] { openSelected->setEnabled(form_.ListPane().SelectedCount() > 0); });
  file->addSeparator();
  QAction* exportAction = Make("ExportButton", "&Export Results...");
  file->addAction(exportAction);
  connect(exportAction, &QAction::triggered, this, [this] { Export(); });
  file->addSeparator();
  connect(file->addAction("E&xit"), &QAction::triggered, &form_, [this] { form_.ExitClick(); });

  // Edit: acts on the focused control.
  QMenu* edit = bar->addMenu("&Edit");
  QAction* cut = Make("CutButton", "Cu&t", "Ctrl+X");
  QAction* copy = Make("CopyButton", "&Copy", "Ctrl+C");
  QAction* paste = Make("PasteButton", "&Paste", "Ctrl+V");
  QAction* clear = Make("ClearButton", "C&lear");
  QAction* selectAll = Make("SelectAllButton", "&Select All", "Ctrl+A");
  QAction* del = Make("DeleteHolderButton", "&Delete", "Ctrl+D");
  edit->addActions({cut, copy, paste});
  edit->addSeparator();
  edit->addActions({clear, selectAll});
  edit->addSeparator();
  edit->addAction(del);
  // The shortcuts work while the menu is closed; the focused widget decides.
  for (QAction* a : {cut, copy, paste, selectAll, del}) form_.addAction(a);
  // Numbers the actions in list order, from cut = 0 to delete = 5. EditCommand switches on these
  // numbers, so a change of the order here must be made there as well.
  int which = 0;
  for (QAction* a : {cut, copy, paste, clear, selectAll, del})
    connect(a, &QAction::triggered, this, [this, w = which++] { EditCommand(w); });
  connect(edit, &QMenu::aboutToShow, this, [this, cut, copy, paste, selectAll] {
    // The states are set afresh at each opening: cut and paste need an edit field, copy and select
    // all also work in the result list.
    QWidget* f = QApplication::focusWidget();
    const bool isEdit = qobject_cast<QLineEdit*>(f) || qobject_cast<QComboBox*>(f);
    QWidget* list = form_.ListPaneWidget();
    const bool inList = f && list && (f == list || list->isAncestorOf(f));
    cut->setEnabled(isEdit);
    paste->setEnabled(isEdit);
    copy->setEnabled(isEdit || inList);
    selectAll->setEnabled(copy->isEnabled());
  });
  connect(edit, &QMenu::aboutToHide, this, [cut, copy, paste, selectAll] {
    // A disabled action ignores its shortcut, so without this Ctrl+C could stay dead after the
    // menu closes, until it is opened again somewhere else.
    for (QAction* a : {cut, copy, paste, selectAll}) a->setEnabled(true);
  });

  // View: the panes, the preview's place, the bars.
  QMenu* view = bar->addMenu("&View");
  QAction* searchesPane = view->addAction("&Searches Pane");
  searchesPane->setObjectName("SearchesPaneVisibleMenu");
  searchesPane->setCheckable(true);
  // Connected to triggered and not to toggled: the setChecked calls made when the menu opens then
  // refresh the marks without running the command.
  connect(searchesPane, &QAction::triggered, this, [this](bool on) { form_.SetSearchesPaneVisible(on); });
  QAction* resultsPane = view->addAction("&Results Pane");
  resultsPane->setObjectName("SearchResults1");
  resultsPane->setCheckable(true);
  connect(resultsPane, &QAction::triggered, this, [this] { form_.ToggleResultsPane(); });
  QMenu* previewPane = view->addMenu("&Preview Pane");
  auto* placeGroup = new QActionGroup(previewPane);
  QAction* places[3] = {previewPane->addAction("&Right"), previewPane->addAction("&Bottom"),
                        previewPane->addAction("&Off")};
  for (int i = 0; i < 3; ++i) {
    places[i]->setCheckable(true);
    placeGroup->addAction(places[i]);
    connect(places[i], &QAction::triggered, this, [this, i] {
      // The loop index is the layout number: 0 right, 1 bottom, 2 off. Choosing the layout already
      // shown does nothing.
      if (form_.PreviewLayout() != i) form_.SetPreviewLayout(i);
    });
  }
  connect(view, &QMenu::aboutToShow, this, [this, searchesPane, resultsPane, places] {
    searchesPane->setChecked(form_.SearchesPaneVisible());
    const int layout = form_.PreviewLayout();
    resultsPane->setChecked(layout != TMainForm::kPreviewOnly);
    resultsPane->setEnabled(layout != TMainForm::kPreviewOff);
    for (int i = 0; i < 3; ++i) places[i]->setChecked(layout == i);
  });
  QMenu* bars = view->addMenu("&Toolbars");
  QAction* actionsVisible = bars->addAction("&Actions");
  actionsVisible->setCheckable(true);
  actionsVisible->setChecked(layouts_.ActionsVisible());
  connect(actionsVisible, &QAction::triggered, this, [this](bool on) {
    actions_bar_->setVisible(on);
    layouts_.SetActionsVisible(on);
    SaveBarLayout();
  });
  bars->addSeparator();
  QAction* customize = bars->addAction("&Customize...");
  customize->setObjectName("CustomizeBarsButton");
  connect(customize, &QAction::triggered, this, [this] { CustomizeBars(); });
  QAction* lock = bars->addAction("&Lock Toolbars");
  lock->setCheckable(true);
  // Without a settings object, or without a stored value, the toolbar starts locked.
  const bool locked = AppSettings ? AppSettings->ReadBool("General", "LockedToolbars", true) : true;
  lock->setChecked(locked);
  actions_bar_->setMovable(!locked);
  // Connected after the first setChecked, so showing the stored state does not write it back.
  connect(lock, &QAction::toggled, this, [this](bool on) {
    actions_bar_->setMovable(!on);
    actions_bar_->setFloatable(!on);
    if (AppSettings) AppSettings->WriteBool("General", "LockedToolbars", on);
  });
  // The bar can also be hidden outside this menu, for example through the main window's own
  // context menu, so the mark is read from the bar itself.
  connect(bars, &QMenu::aboutToShow, this, [this, actionsVisible] { actionsVisible->setChecked(actions_bar_->isVisible()); });
  view->addSeparator();
  QAction* status = view->addAction("&Status Bar");
  status->setCheckable(true);
  connect(view, &QMenu::aboutToShow, this, [this, status] { status->setChecked(form_.statusBar()->isVisible()); });
  connect(status, &QAction::triggered, this, [this](bool on) { form_.statusBar()->setVisible(on); });

  // Tools
  QMenu* tools = bar->addMenu("&Tools");
  QAction* highlight = tools->addAction("&Highlight Search Terms");
  highlight->setCheckable(true);
  connect(tools, &QMenu::aboutToShow, this,
          [highlight] { highlight->setChecked(GetScannerVarConduit(false)->GetHighlightRes()); });
  connect(highlight, &QAction::triggered, this, [this](bool on) {
    GetScannerVarConduit(true)->SetHighlightRes(on);
    // Highlighting changes only how the rows are painted, so a repaint is enough and no search is
    // run.
    if (form_.ListPaneWidget()) form_.ListPaneWidget()->update();
  });
  tools->addSeparator();
  connect(tools->addAction("&Columns..."), &QAction::triggered, this, [this] { ShowColumnChooser(form_); });
  tools->addSeparator();
  connect(tools->addAction("&Options..."), &QAction::triggered, this, [] { ShowOptionsDialog(0, 0, false); });

  // Actions: the current kind's context menu, filled when opened.
  actions_menu_ = bar->addMenu("&Actions");
  connect(actions_menu_, &QMenu::aboutToShow, this, [this] {
    // Clearing does not destroy the commands: they belong to this object, and the separators and
    // submenus to the context menu they are borrowed from.
    actions_menu_->clear();
    if (QMenu* m = ContextMenu(CurrentKind())) actions_menu_->addActions(m->actions());
  });

  // Help
  QMenu* help = bar->addMenu("&Help");
  QAction* helpItem = help->addAction("&Help");
  helpItem->setObjectName("HelpMenuItem");
  helpItem->setShortcut(QKeySequence(Qt::Key_F1));
  form_.addAction(helpItem);  // F1 works while the menu is closed
  connect(helpItem, &QAction::triggered, this, [this] { form_.ShowHelpPage(0, "J8 Desktop Search Help"); });
  help->addSeparator();
  connect(help->addAction("Release &Notes"), &QAction::triggered, this,
          [this] { form_.ShowHelpPage(1, "Release Notes"); });
  help->addSeparator();
  connect(help->addAction("&About J8"), &QAction::triggered, this, [this] { form_.ShowHelpPage(2, "About J8"); });
}

// Outside the combined database the tab id is the kind. Inside it the first selected row decides;
// with nothing selected, the four tabs named below answer for themselves and other tabs give -1,
// as does a database that is not loaded.
int TResultCommands::CurrentKind() {
  const int32_t tab = form_.CurrentTabId();
  if (form_.CurrentTabDbId() != ALL_DB) return tab;
  const int32_t first = form_.ListPane().FirstSelected();
  if (first < 0) return tab == kTabEmail || tab == kTabAttachment || tab == kTabContact || tab == kTabFiles ? tab : -1;
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db || !db->IsLoadState(lsLoaded)) return -1;
  const int kind = GetItemKind(db->GetFieldString(kTypeField, first));
  return kind;
}

void TResultCommands::SelectionChanged() {
  TSelectionFacts facts;
  facts.Kind = CurrentKind();
  IListPane& pane = form_.ListPane();
  facts.Count = pane.SelectedCount();
  std::vector<std::string> clients;
  TDatabase* db = DatabaseFromId(form_.CurrentTabDbId());
  const bool loaded = db && db->IsLoadState(lsLoaded);
  // Looks at no more than 1000 selected rows, which bounds the work of each selection change;
  // facts.Count still holds the full number. Other databases get no client or attachment facts.
  if (loaded && form_.CurrentTabDbId() == ALL_DB)
    for (int32_t i = pane.FirstSelected(); i >= 0 && clients.size() < 1000; i = pane.NextSelected(i)) {
      clients.push_back(db->GetFieldString(kClientField, i));
      // One row with attachments among those looked at is enough to set this.
      facts.AttachmentsAvailable = facts.AttachmentsAvailable || !db->GetFieldString(kAttachmentsField, i).empty();
    }
  SetClientFacts(facts, clients);
  const std::set<std::string> on = EnableActionButtons(facts);
  // Each command is set one way or the other, so nothing stays enabled from the previous
  // selection.
  for (const TCommandInfo& c : ResultCommands()) Action(c.Name)->setEnabled(on.count(c.Name) > 0);
  actions_menu_->setEnabled(ContextMenu(facts.Kind) != nullptr);
  // The kind names the bar if it is known, otherwise the tab does: an e-mail selected in a mixed
  // tab brings up the e-mail bar, and an empty selection there falls back to the tab's own. Tab -1
  // keeps its -1 whatever is selected.
  ShowTemplate(TabToolbarName(form_.CurrentTabId() == -1 ? -1 : (facts.Kind >= 0 ? facts.Kind : form_.CurrentTabId())));
}

void TResultCommands::ShowTemplate(const std::string& name, bool again) {
  // Saves rebuilding the bar on each selection change within one kind. `again` forces it when the
  // layout has changed under the same name.
  if (name == shown_template_ && !again) return;
  shown_template_ = name;
  // The shown template's short cuts belong to the window (one kind at a
  // time, so the kinds' equal keys never compete).
  for (QAction* a : actions_bar_->actions()) form_.removeAction(a);
  // Takes the actions off the bar without deleting them; they belong to this object and may return
  // with the next template.
  actions_bar_->clear();
  for (const TBarLink& l : layouts_.Links(name)) {
    if (l.Action.empty()) {
      actions_bar_->addSeparator();
      continue;
    }
    QAction* a = Action(l.Action);
    // A stored layout may name an action that does not exist; that link is left out.
    if (!a) continue;
    actions_bar_->addAction(a);
    form_.addAction(a);
    // A shorter caption on this bar only: the button shows it, the menus keep the action's.
    if (!l.Caption.empty())
      if (QWidget* w = actions_bar_->widgetForAction(a))
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(QString::fromStdString(l.Caption));
  }
}

std::string TResultCommands::BarSettingsFile() const { return DataPath + "/barsettings.ini"; }

void TResultCommands::SaveBarLayout() const {
  // The file name is meaningful only with a DataPath, so without one the layout lasts for the
  // session alone.
  if (DataPath.empty()) return;
  TSafeIni ini(BarSettingsFile());
  layouts_.Save(ini);
}

void TResultCommands::SetToolbarLayouts(const TToolbarLayouts& layouts) {
  layouts_ = layouts;
  // The name is unchanged, so the rebuild has to be forced.
  ShowTemplate(shown_template_, true);
  SaveBarLayout();
}

void TResultCommands::CustomizeBars() {
  TToolbarCustomizeForm dialog(&form_, layouts_, shown_template_, [this](const std::string& name) {
    QAction* a = Action(name);
    // The ampersand marks the access key in a menu caption: "&Copy" is listed as "Copy".
    return a ? a->text().remove('&') : QString::fromStdString(name);
  });
  // The edited layouts are taken over on acceptance only. A hook, when set, answers in place of
  // the dialog's own loop.
  if (CustomizeHook ? CustomizeHook(dialog) : dialog.exec() == QDialog::Accepted) SetToolbarLayouts(dialog.Layouts());
}

void TResultCommands::ShowContextMenu(int x, int y) {
  // Refreshes the enabled states first, so the menu fits the rows that are selected at this
  // moment.
  SelectionChanged();
  QMenu* menu = ContextMenu(CurrentKind());
  if (!menu || !form_.ListPaneWidget()) return;
  // The kind's Delete button answers the Del key while the menu is open.
  QAction* del = nullptr;
  for (const char* n : {"DeleteFilesButton", "DeleteEmailButton", "DeleteOutlookItemButton"})
    if (menu->actions().contains(Action(n))) del = Action(n);
  if (del) del->setShortcut(QKeySequence(Qt::Key_Delete));
  QWidget* list = form_.ListPaneWidget();
  // x and y are taken as coordinates of the list's first direct child widget, or of the list
  // itself when it has none.
  QWidget* viewport = list->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  const QPoint global = (viewport ? viewport : list)->mapToGlobal(QPoint(x, y));
  if (PopupHook)
    PopupHook(menu);
  else
    menu->exec(global);
  // Runs once the menu has closed. Left in place, the shortcut would keep Del bound to this one
  // action, whatever kind is selected next.
  if (del) del->setShortcut(QKeySequence());
}

void TResultCommands::DeleteKey(bool shift) {
  TTabInfo* tab = form_.TabModel().CurTab();
  if (!tab) return;
  std::string type;
  // The kind comes from the focused row, not from the first selected one. Without a focused row,
  // or outside the combined database, the type stays empty and the tab has to decide.
  const int32_t focused = form_.ListPane().FocusedItem();
  if (focused >= 0 && tab->DbId == ALL_DB)
    if (TDatabase* db = DatabaseFromId(ALL_DB); db && db->IsLoadState(lsLoaded))
      type = db->GetFieldString(kTypeField, focused);
  switch (DeleteKeyAction(*tab, GetAllDbItemKind(type))) {
    case TDeleteKeyAction::DeleteFiles:
      commands_.DeleteFiles(shift);
      break;
    case TDeleteKeyAction::DeleteItems: {
      int kind = tab->TabId;
      // In the combined database the word in the question follows the focused row, elsewhere the
      // tab.
      if (tab->DbId == ALL_DB) kind = GetAllDbItemKind(type);
      commands_.DeleteItems(TItemCommands::TabItemsWord(kind), true, shift);
      break;
    }
    case TDeleteKeyAction::None:
      break;
  }
}

void TResultCommands::Open(int32_t item) {
  commands_.OpenResultItems(item);
}

Qt::DropActions TResultCommands::DragActions(const TCopyPayload& payload) const {
  // A link makes sense for files alone; text can only be copied.
  return payload.Files.empty() ? Qt::CopyAction : Qt::CopyAction | Qt::LinkAction;
}

void TResultCommands::StartDragSelection() {
  if (!IsOptionalFeatureOn("DragAndDrop")) return;
  const int32_t tab = form_.CurrentTabId();
  // The same tabs are listed in CopySelection, and the two lists must be kept in step.
  const bool fileTab = tab == kTabFiles || tab == kTabEmail || tab == kTabAttachment || (tab >= 6 && tab <= 10);
  // Without large copies a drag carries nothing (the flag of the started
  // drag stops the text alone).
  drag_started_ = true;
  // The flag is already set when this returns, so a text copy after such a drag is held back until
  // the next press in the list.
  if (!(IsOptionalFeatureOn("LargeCopies") && fileTab)) return;
  if (form_.ListPane().SelectedCount() == 0) return;
  const TCopyPayload payload = commands_.CopyPayload();
  QMimeData* data = MakeCopyMimeData(payload);
  const Qt::DropActions allowed = DragActions(payload);
  if (DragHook) {
    DragHook(data, allowed);
    // The hook only borrows the data. In the normal path the QDrag owns it, and Qt disposes of the
    // drag object itself.
    delete data;
    return;
  }
  auto* drag = new QDrag(form_.ListPaneWidget());
  drag->setMimeData(data);
  drag->exec(allowed, Qt::CopyAction);
}

void TResultCommands::CopySelection() {
  const int32_t tab = form_.CurrentTabId();
  const bool fileTab = tab == kTabFiles || tab == kTabEmail || tab == kTabAttachment || (tab >= 6 && tab <= 10);
  QClipboard* clip = QGuiApplication::clipboard();
  if (IsOptionalFeatureOn("LargeCopies") && fileTab) {
    // Collecting the payload can take a while, as archive members may have to be extracted. Until
    // then a paste yields this notice, which the real data then replaces.
    if (form_.ListPane().SelectedCount() > 0)
      clip->setText(QString::fromStdString(
          Text("CopyPreparing", "J8 is still preparing your data to be copied...")));
    clip->setMimeData(MakeCopyMimeData(commands_.CopyPayload()));
    return;
  }
  if (drag_started_) return;  // a copy after a drag and before the next press puts nothing
  TCopyPayload text;
  text.Text = form_.CopyVisibleColsToString();
  clip->setMimeData(MakeCopyMimeData(text));
}

void TResultCommands::ButtonPressed() {
  // Called by the event filter for a press in the list, which makes CopySelection work again after
  // a drag.
  drag_started_ = false;
}

void TResultCommands::EditCommand(int which) {
  QWidget* f = QApplication::focusWidget();
  QLineEdit* line = qobject_cast<QLineEdit*>(f);
  // A combo box that cannot be edited has no line edit; `line` then stays null and the edit
  // commands do nothing there.
  if (!line)
    if (auto* combo = qobject_cast<QComboBox*>(f)) line = combo->lineEdit();
  QWidget* list = form_.ListPaneWidget();
  const bool inList = f && list && (f == list || list->isAncestorOf(f));
  switch (which) {
    case 0:  // cut
      if (line) line->cut();
      break;
    case 1:  // copy
      if (line)
        line->copy();
      else if (inList)
        CopySelection();
      break;
    case 2:  // paste
      if (line) line->paste();
      break;
    case 3: {  // clear: as Escape in the search box
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers at once and does not take the event over, so one on the stack is
      // enough. The search box thus keeps a single way of being cleared.
      QCoreApplication::sendEvent(form_.SearchBox()->lineEdit(), &esc);
      break;
    }
    case 4:  // select all
      if (line)
        line->selectAll();
      else if (inList)
        form_.ListPane().SelectAll();
      break;
    case 5:  // delete
      if (line)
        line->del();
      else if (inList)
        DeleteKey(false);
      break;
  }
}

namespace {

// The preview takes the focus in its shown view: the first widget inside it
// that takes focus, else the pane itself.
void FocusPreviewPane(QWidget* preview, Qt::FocusReason reason) {
  for (QWidget* w : preview->findChildren<QWidget*>())
    if (w->isVisible() && w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
      w->setFocus(reason);
      return;
    }
  preview->setFocus(reason);
}

}  // namespace

// True means that the key is used up; false leaves it to Qt's normal focus order. Two cases are
// handled: moving between the zones of the window, and wrapping around inside the column strip.
bool TResultCommands::HandleTabKey(int key, bool shift, bool ctrl) {
  if ((key != Qt::Key_Tab && key != Qt::Key_Backtab) || ctrl) return false;
  // Qt reports Shift+Tab as Key_Backtab, but a Tab with the shift flag is understood as well.
  const bool backwards = shift || key == Qt::Key_Backtab;
  QWidget* f = QApplication::focusWidget();
  // With the focus in a dialog or another window the key is not ours.
  if (!f || f->window() != &form_) return false;
  QWidget* list = form_.ListPaneWidget();
  QComboBox* box = form_.SearchBox();
  // The zones: the search box, the list, the preview, the favourite
  // searches tree and the searches tree (the trees found by their names, as
  // the saved-search pane names them).
  QWidget* preview = form_.Preview() ? form_.Preview()->Widget() : nullptr;
  QWidget* favourites = form_.findChild<QWidget*>("FavoriteSearchesTree");
  QWidget* searches = form_.findChild<QWidget*>("SearchesTree");
  // The positions are the zone numbers that NextFocusZone and the branches below use, so the order
  // must not change. An entry may be null; the tests below allow for it.
  const std::array<QWidget*, 5> controls = {box, list, preview, favourites, searches};
  int zone = -1;
  for (int z = 0; z < 5 && zone < 0; ++z)
    if (controls[z] && (f == controls[z] || controls[z]->isAncestorOf(f))) zone = z;
  if (zone >= 0) {
    // A zone takes part while its control and its parent are shown (the
    // search box only with the list shown too).
    std::array<bool, 5> shown{};
    for (int z = 0; z < 5; ++z) {
      QWidget* c = controls[z];
      shown[z] = c && c->isVisible() && (!c->parentWidget() || c->parentWidget()->isVisible());
    }
    shown[0] = shown[0] && shown[1];
    const int next = NextFocusZone(zone, backwards, shown);
    // No other zone is shown: the focus stays put, and the key is still used up so that Qt does
    // not move it elsewhere.
    if (next == zone) return true;
    const Qt::FocusReason reason = backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason;
    if (next == 0)
      form_.MoveFocusToMainSearchCombo();
    else if (next == 2)
      FocusPreviewPane(preview, reason);
    else
      controls[next]->setFocus(reason);
    return true;
  }
  // In the column strip the filter boxes wrap around at both ends.
  TTabInfo* tab = form_.TabModel().CurTab();
  TColumnStrip* strip = tab ? form_.Strip(tab->TabId) : nullptr;
  TColumnStripView* view = tab ? form_.StripView(tab->TabId) : nullptr;
  if (!strip || !view) return false;
  std::vector<QWidget*> edits;
  // Gathers the visible filter boxes in the order of the visible columns; a column without a view
  // or a search box is passed over.
  for (int column : strip->Panel().GetVisibleIds())
    if (THeaderPanelView* h = view->Header(column))
      if (QWidget* e = h->SearchEdit(); e && e->isVisible()) edits.push_back(e);
  if (edits.empty()) return false;
  // Only the two ends are handled. Between them the method answers false and Qt moves to the
  // neighbour. A single box is both ends and keeps the focus.
  if (!backwards && f == edits.back()) {
    edits.front()->setFocus(Qt::TabFocusReason);
    return true;
  }
  if (backwards && f == edits.front()) {
    edits.back()->setFocus(Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

void TResultCommands::NotAvailable() {
  MessageDlgOrLog(Text("CommandNotAvailable",
                       "This command needs the item's mail client or the preview pane, which are not available."),
                  TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
}

void TResultCommands::Export() {
  ShowExportDialog(form_);
}

}  // namespace j8

namespace j8 {

// Follows the selected rows to their e-mails or, the other way, to their attachments, then selects
// these on the other tab. The targets are gathered before the tab is switched, because the switch
// replaces the list and its selection.
void TResultCommands::GoTo(bool toEmails) {
  IListPane& pane = form_.ListPane();
  std::vector<int32_t> pending;
  // Follows at most 100000 rows.
  for (int32_t i = pane.FirstSelected(); i >= 0 && pending.size() < 100000; i = pane.NextSelected(i))
    pending.push_back(i);
  if (pending.empty()) return;
  std::vector<int32_t> targets;
  {
    // The lock covers the parent and child lookups alone and is released before the tab switch
    // starts a new search.
    DBAccessLockHold hold;
    for (int32_t item : pending) {
      if (toEmails) {
        const int32_t parent = GetParentItem(item);
        if (parent >= 0) targets.push_back(parent);
      } else {
        for (int32_t child : GetChildItems(item)) targets.push_back(child);
      }
    }
  }
  // The target tab starts without the current search terms.
  const bool preserve = GetScannerVarConduit(false)->GetPreserveSearch();
  GetScannerVarConduit(true)->SetPreserveSearch(false);
  if (form_.HeaderWidget()) form_.HeaderWidget()->ClickTabButton(toEmails ? kTabEmail : kTabAttachment);
  // The user's setting was switched off for this one click. It is put back before the early return
  // below, so a failed switch does not lose it.
  GetScannerVarConduit(true)->SetPreserveSearch(preserve);
  // If the tab did not change, the targets do not belong to the shown list, and its selection is
  // left alone.
  if (form_.CurrentTabId() != (toEmails ? kTabEmail : kTabAttachment)) return;
  form_.RunWithResultList([&](IItemList* list) {
    if (!list) return;
    pane.ClearSelection(false);
    int32_t last = -1;
    // Two attachments of one e-mail bring the same target twice; the test for being selected drops
    // the second. Targets that the shown results do not contain are skipped.
    for (int32_t t : targets)
      if (list->IsInList(t) && !pane.IsSelected(t)) {
        pane.SelectPosition(list->IndexOf(t), list, false);
        last = t;
      }
    // Scrolls to the target selected last; with none found the view stays where it is.
    if (last >= 0) pane.CenterOnItem(last, list);
  });
  SelectionChanged();
}

// Relies on the states that SelectionChanged has set: the first enabled print action fits the
// selected kind. False tells the caller that there was nothing to print.
bool TResultCommands::PrintSelected() {
  for (const char* name : {"PrintFilesButton", "PrintEmailButton", "PrintOutlookItemButton"}) {
    QAction* a = Action(name);
    if (a && a->isEnabled()) {
      a->trigger();
      return true;
    }
  }
  return false;
}

// Prints the first selected row only. The content is prepared before the dialog appears, so a row
// without a file ends here without asking for a printer.
void TResultCommands::PrintItem(int what) {
  const int32_t first = form_.ListPane().FirstSelected();
  if (first < 0) return;
  std::string file, html, error;
  if (what == 0) {
    file = commands_.ItemFile(first);
    if (file.empty()) return;
  } else if (what == 2) {
    // Held just while the page is built, not while the dialog is open.
    DBAccessLockHold hold;
    html = GetEmailPreviewHtml(first);
  } else {
    // An item of a kind without a preview page: its columns, as the list shows them.
    const std::string text = form_.CopyVisibleColsToString();
    // The first line holds the column names and the second the row. In
    // "Name\tSize\r\nA.txt\t5\r\n" the break is at 9, the row starts at 11 and ends at 18, so 18 -
    // 9 - 2 = 7 characters are taken.
    const size_t eol = text.find("\r\n");
    if (eol == std::string::npos) return;
    const QStringList names = QString::fromStdString(text.substr(0, eol)).split('\t');
    // If the row has no closing line break, `end` is npos and the length becomes huge; substr then
    // stops at the end of the text.
    const size_t end = text.find("\r\n", eol + 2);
    const QStringList values = QString::fromStdString(text.substr(eol + 2, end - eol - 2)).split('\t');
    QString page = "<html><body><table>";
    // A column without a value gets an empty cell. Names and values are escaped, so a "<" in a
    // subject prints as text.
    for (int i = 0; i < names.size(); ++i)
      page += "<tr><td><b>" + names[i].toHtmlEscaped() + "</b></td><td>" +
              (i < values.size() ? values[i] : QString()).toHtmlEscaped() + "</td></tr>";
    html = (page + "</table></body></html>").toStdString();
  }
  QPrinter printer(QPrinter::HighResolution);
  if (!RunPrintDialog(printer, &form_)) return;
  // An empty file name stands for the HTML page; the file case with no name has already returned
  // above.
  const bool ok = file.empty() ? PrintHtmlTo(printer, html) : PrintFileTo(printer, file, error);
  if (!ok)
    MessageDlgOrLog(Text("PrintFailed", "The item could not be printed: ") + error, TMsgDlgType::mtWarning, mbOK, 0,
                    mrOk, true);
}

}  // namespace j8
