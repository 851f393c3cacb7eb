#pragma once
// The widget side of the result commands of a main window: one QAction per
// command (shared by the menus, the Actions Toolbar and the context menus),
// the main menu bar (File, Edit, View, Tools, Actions, Help), the Actions
// Toolbar showing the current kind's template, the per-kind context menus,
// the Edit commands on the focused control, the clipboard and the drag of the
// selection, and the export dialog.
//
// A drag of the user's files offers copy and link only: a file manager must
// never move indexed files away because of a drag out of the result list.
//
// Thread: the user-interface thread.
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ui/commands/action_enabling.h"
#include "ui/commands/item_commands.h"
#include "ui/commands/toolbar_layout.h"

class QAction;
class QMenu;
class QMimeData;
class QToolBar;

namespace j8 {

class TMainForm;

// The MIME data of a copy or drag: file URLs (text/uri-list) when there are
// files, and the text (text/plain) when there is text.
QMimeData* MakeCopyMimeData(const TCopyPayload& payload);

class TResultCommands : public QObject {
 public:
  explicit TResultCommands(TMainForm& form);
  ~TResultCommands() override;

  TItemCommands& Commands() { return commands_; }
  QAction* Action(const std::string& name) const;
  QToolBar* ActionsToolbar() const { return actions_bar_; }
  QMenu* ContextMenu(int kind) const;
  // The template the Actions Toolbar shows.
  const std::string& ShownTemplate() const { return shown_template_; }
  // The user's layout of the kind toolbars, read from "barsettings.ini" of
  // the data folder when the window is made.
  const TToolbarLayouts& ToolbarLayouts() const { return layouts_; }
  // Takes an edited layout: the Actions Toolbar shows its kind's buttons
  // again and the layout is stored.
  void SetToolbarLayouts(const TToolbarLayouts& layouts);
  // View > Toolbars > Customize...: the customise dialog (modal); OK takes
  // its layout. The hook runs the dialog in place of its modal loop (tests)
  // and answers whether it was accepted.
  void CustomizeBars();
  std::function<bool(class TToolbarCustomizeForm&)> CustomizeHook;

  // ---- what the main form calls ----
  // Re-enables the commands for the selection and shows the kind's template.
  void SelectionChanged();
  // A right click in the list at pane coordinates.
  void ShowContextMenu(int x, int y);
  // The Delete key in the list (Shift: for good).
  void DeleteKey(bool shift);
  // Tab and Shift+Tab: the focus moves through the window's zones (search
  // box, result list, preview, favourite searches, searches), or wraps
  // among the column filters. True when handled.
  bool HandleTabKey(int key, bool shift, bool ctrl);
  // Open on the first selected row (double click, Enter).
  void Open(int32_t item);
  // The drag of the selection (a button held and moved over the list).
  void StartDragSelection();
  // Copies the selection to the clipboard (files and text).
  void CopySelection();
  // The row kind of the current selection (-1 for none).
  int CurrentKind();

  // The drag's payload and allowed actions, for tests (the drag itself runs
  // a modal loop).
  Qt::DropActions DragActions(const TCopyPayload& payload) const;
  // A mouse button went down in the list (ends the started-drag state).
  void ButtonPressed();
  // Called with the drag's data instead of running it, and with a context
  // menu instead of showing it (tests: both run modal loops).
  std::function<void(QMimeData*, Qt::DropActions)> DragHook;
  std::function<void(QMenu*)> PopupHook;
  // Ctrl+P, wherever the focus is in the window (also in the preview): the
  // print command of the selected row's kind, when it is enabled. False
  // when none is.
  bool PrintSelected();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
 private:
  QAction* Make(const std::string& name, const QString& caption, const QString& shortcut = {});
  void BuildMenus();
  void FillMenu(QMenu* menu, const std::vector<TBarLink>& links);
  void ShowTemplate(const std::string& name, bool again = false);
  std::string BarSettingsFile() const;
  void SaveBarLayout() const;
  void NotAvailable();
  // Go To Email (attachment rows: their e-mails on the Email tab) and Go To
  // Attachments (e-mail rows: their attachments on the Attachments tab).
  void GoTo(bool toEmails);
  // Prints the first selected row: 0 its file, 2 its e-mail page, else its
  // columns.
  void PrintItem(int what);
  void EditCommand(int which);
  void Export();
  std::string Text(const std::string& key, const std::string& fallback) const;

  TMainForm& form_;
  TItemCommands commands_;
  std::map<std::string, QAction*> actions_;
  std::map<int, QMenu*> context_menus_;
  QToolBar* actions_bar_ = nullptr;
  QMenu* actions_menu_ = nullptr;
  std::string shown_template_;
  TToolbarLayouts layouts_;
  bool drag_started_ = false;
};

}  // namespace j8
