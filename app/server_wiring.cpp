/*
 * Connects the server to the main window's data: saved searches, tab columns, the index and the
 * document converters. For a request, FindSearch turns a saved search into a TServerSearch, Search
 * builds a result object from it, and the remaining methods deliver texts, files or pages for
 * single items. Index reads here are made under DBAccessLockHold. InstallServerMode creates the
 * one backend, hands the server a plain pointer to it and fills the options dialog's hooks before
 * the server may start; a shutdown step takes all of this back.
 */
#include "app/server_wiring.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/shutdown.h"
#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/user_search.h"
#include "mail/attachment_file.h"
#include "mail/email_preview.h"
#include "platform/com/wide_string.h"
#include "preview/document_text.h"
#include "server/server.h"
#include "server/server_mode.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/usage_log.h"
#include "ui/commands/item_commands.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/server_warning_form.h"
#include "ui/header/column_strips.h"
#include "ui/main/main_form.h"
#include "ui/model/list_helpers.h"
#include "ui/saved/catalogue.h"
#include "ui/saved/saved_search_pane.h"
#include "ui/tabs/table_tab.h"

namespace j8 {
namespace {

// Field numbers for reading an item's values from the index; kBodyField is also the field under
// which page text is searched for hits.
constexpr int32_t kTypeField = 1, kNameField = 2, kPathField = 3, kBodyField = 6, kFlagsField = 11;

// Owned here, while the server holds only the raw pointer, so the server must be given nullptr
// before this is reset.
std::unique_ptr<TWindowServerBackend> g_backend;

// One search of the server: its own terms and list, so that the window's
// search is never disturbed.
class TEngineServerResults : public IServerResults {
 public:
  TEngineServerResults(const TServerSearch& s, const std::vector<TServerTerm>& terms, bool sorted, int32_t sortField,
                       bool descending, bool run)
      : db_id_(s.DbId) {
    // Held to the end of the constructor, so that setting the terms, reading them back and running
    // the search happen under one hold.
    DBAccessLockHold hold;
    TSearchTerms& t = search_.SetDatabase(s.DbId);
    t.Restrict(TabKindRestriction(s.TabId));
    for (const TServerTerm& term : terms) t.AddTerms(term.Text, term.Field);
    // The highlight terms are collected before the `run` test, so a caller that only wants to mark
    // a page passes run = false and still gets working Hits, with Count 0 and Item -1.
    for (int i = 0, n = t.GetHighlightTermCount(); i < n; ++i) {
      J8FindItemsParams p{};
      if (t.GetHighlightTerm(i, p) == plat::S_OK && !p.str.empty()) highlight_.push_back(p);
    }
    if (!run) return;
    TSortSpec spec;
    if (sorted) spec.AddField(sortField, descending);
    TSearchLastState last;
    bool changed = false;
    list_ = search_.Run(s.DbId, &spec, last, true, changed);
  }
  int32_t Count() override {
    DBAccessLockHold hold;
    return list_ ? list_->Count() : 0;
  }
  int32_t Item(int32_t row) override {
    DBAccessLockHold hold;
    return list_ ? list_->Item(row) : -1;
  }
  std::vector<TServerTermHits> Hits(int32_t field, const std::u16string& text) override {
    std::vector<TServerTermHits> out;
    if (text.empty() || highlight_.empty()) return out;
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(db_id_);
    if (!db) return out;
    for (const J8FindItemsParams& p : highlight_) {
      // A `field` of -1 stands for a whole page. For column 2, a term on field 3 is skipped and a
      // term on -1 is looked up as field 2. For a page only terms on -1 remain, looked up as field
      // 6.
      if (p.field != -1 && p.field != field) continue;
      // A term on every field is found in a column's text as that column's
      // field, in a page as body text.
      const int32_t find = field != -1 ? field : kBodyField;
      auto positions = db->FindPositions(p.findType, p.str, find, text);
      if (!positions) continue;
      TServerTermHits h;
      h.ColorRGB = GetHighlightColorRGB(p.color);
      for (int32_t k = 0, m = positions->Count(); k < m; ++k) {
        J8PositionInfo info{};
        if (positions->Position(k, info) == plat::S_OK) h.Hits.push_back({info.start, info.length, info.flags});
      }
      // One entry per term, in the order of highlight_, because the colour belongs to the term. An
      // entry can have no hits when the term was searched but not found.
      out.push_back(std::move(h));
    }
    return out;
  }

 private:
  int32_t db_id_;
  TUserSearch search_;
  std::vector<J8FindItemsParams> highlight_;
  std::shared_ptr<IItemList> list_;
};

// A file that does not open gives an empty string, the same as an empty file.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void OpenInBrowser() {
  const std::string address = ServerStartAddress();
  if (address.empty()) return;
  WriteLogLine("Server: the browser opens the start page", true);
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

// "Open in Browser" in the Tools menu, above "Options...": enabled while
// the server runs.
void AddToolsMenuEntry(TMainForm& form) {
  for (QAction* a : form.menuBar()->actions()) {
    if (a->text() != "&Tools" || !a->menu()) continue;
    QMenu* tools = a->menu();
    QAction* open = new QAction("Open in &Browser", tools);
    open->setObjectName("OpenServerInBrowser");
    // If no "&Options..." entry is found, this stays null and insertAction appends the new entry
    // at the end of the menu.
    QAction* before = nullptr;
    for (QAction* x : tools->actions())
      if (x->text() == "&Options...") before = x;
    tools->insertAction(before, open);
    // The server can start or stop while the menu exists, so the state is read anew at each
    // opening. With `open` as context object, both connections end when the action is deleted.
    QObject::connect(tools, &QMenu::aboutToShow, open, [open] { open->setEnabled(ServerRunning()); });
    QObject::connect(open, &QAction::triggered, open, [] { OpenInBrowser(); });
    open->setEnabled(ServerRunning());
    return;
  }
}

}  // namespace

// `form` is kept as a reference and must outlive the backend. `saved` may be null; then there are
// no names and no search is found.
TWindowServerBackend::TWindowServerBackend(TMainForm& form, TSavedSearchPane* saved) : form_(form), saved_(saved) {}
TWindowServerBackend::~TWindowServerBackend() = default;

std::vector<std::string> TWindowServerBackend::SavedSearchNames() {
  std::vector<std::string> names;
  if (!saved_) return names;
  for (const TTreeNode* n : saved_->Searches().AllNodes())
    if (n->IsSearch() && n->Data && !n->Data->Deleted) names.push_back(n->Data->Name);
  return names;
}

// Looks in the order working state, saved state, already loaded file, file on disk, so changes
// held in the window win over the file. The returned pointer is borrowed from the catalogue entry
// or from loaded_; callers must not free it.
const TSearchState* TWindowServerBackend::StateOf(const std::string& name) {
  if (!saved_) return nullptr;
  TSearchNodeData* e = saved_->Catalogue().LookUp(name);
  if (!e) return nullptr;
  if (e->Working) return e->Working.get();
  if (e->Saved) return e->Saved.get();
  auto it = loaded_.find(e->Name);
  if (it != loaded_.end()) return it->second.get();
  try {
    auto state = LoadSavedSearchFile(saved_->Catalogue().GetSearchFilePath(*e), &form_.TabModel());
    // Stored under the catalogue's name, not the requested spelling, to match the lookup above. A
    // file that fails to load is not stored, so the next request tries it again.
    return (loaded_[e->Name] = std::move(state)).get();
  } catch (const std::exception& ex) {
    WriteLogLine(std::string("Server: the saved search ") + e->Name + " does not read: " + ex.what(), true);
    return nullptr;
  }
}

std::optional<TServerSearch> TWindowServerBackend::FindSearch(const std::string& name) {
  const TSearchState* state = StateOf(name);
  if (!state) return std::nullopt;
  TServerSearch s;
  // StateOf returned a state, which it does only after the same lookup succeeded, so the entry
  // exists. Its own name replaces the spelling of the request.
  s.Name = saved_->Catalogue().LookUp(name)->Name;
  TTabModel& tabs = form_.TabModel();
  const int32_t tabId = tabs.FindTabIdByName(state->TabName);
  const TTabInfo* tab = tabId >= 0 ? tabs.GetTabInfo(tabId) : nullptr;
  if (tab) {
    s.TabId = tab->TabId;
    s.DbId = tab->DbId;
    // The search and the column texts later fetch this database by its id, so it is loaded as soon
    // as the tab is known.
    form_.EnsureDatabaseLoaded(tab->DbId);
  }
  // Together with the UseColumnData test in the loop further down, this takes the columns from one
  // source only: the tab's defaults or the saved ones.
  if (tab && (state->ColStateCount() == 0 || !state->UseColumnData)) {
    // A saved search without its own columns shows the tab's first ones.
    for (const TColSearchState& c : DefaultColumnLayout(tab->TabId)) {
      const int index = FindColumnByName(*tab, c.Name);
      if (index >= 0) s.Columns.push_back({c.Name, GetColumnFieldId(index, *tab), c.Width, true, ""});
    }
    // When none of the default names exists in the tab, all its columns are taken with their own
    // visibility.
    if (s.Columns.empty())
      for (const TColumnInfo& c : tab->Columns) s.Columns.push_back({c.Name, c.FieldId, c.Width, c.Visible, ""});
  }
  for (int i = 0; i < state->ColStateCount() && state->UseColumnData; ++i) {
    const TSavedColState* c = state->GetColState(i);
    TServerColumn col;
    col.Name = c->Name;
    col.Width = c->Width;
    col.Visible = c->Visible;
    col.Search = c->Search;
    const int index = tab ? FindColumnByName(*tab, c->Name) : -1;
    // A saved column that the tab does not have, or any column when the tab is unknown, is kept
    // with field -1 so that its name, width and search text are not lost.
    col.Field = index >= 0 ? GetColumnFieldId(index, *tab) : -1;
    s.Columns.push_back(std::move(col));
  }
  const TSortSpec& spec = state->GetSortSpec();
  for (int i = 0; i < spec.GetCount(); ++i)
    if (const TFieldSortInfo* k = spec.GetItem(i)) s.Sort.emplace_back(k->Field, k->Backward);
  return s;
}

std::unique_ptr<IServerResults> TWindowServerBackend::Search(const TServerSearch& search,
                                                             const std::vector<TServerTerm>& terms, bool sorted,
                                                             int32_t sortField, bool descending, bool run) {
  // The search itself runs inside the constructor, so the returned object already holds its list
  // when `run` is true.
  return std::make_unique<TEngineServerResults>(search, terms, sorted, sortField, descending, run);
}

std::string TWindowServerBackend::ColumnText(const TServerSearch& search, const std::string& column, int32_t item) {
  const TTabInfo* tab = form_.TabModel().GetTabInfo(search.TabId);
  if (!tab) return std::string();
  const int index = FindColumnByName(*tab, column);
  if (index < 0) return std::string();
  DBAccessLockHold hold;
  return GetItemColumnText(*tab, index, item);
}

bool TWindowServerBackend::IsValid(int32_t dbId, int32_t item) {
  DBAccessLockHold hold;
  TDatabase* db = DatabaseFromId(dbId);
  return db && db->IsValid(item);
}

int TWindowServerBackend::ItemKind(const TServerSearch& search, int32_t item) {
  // Other databases belong to one tab, whose id is the kind. ALL_DB mixes kinds, so there the
  // item's type field decides, and -1 means that the database is not available.
  if (search.DbId != ALL_DB) return search.TabId;
  DBAccessLockHold hold;
  TDatabase* db = DatabaseFromId(search.DbId);
  return db ? GetItemKind(db->GetFieldString(kTypeField, item)) : -1;
}

std::string TWindowServerBackend::ItemFile(int kind, int32_t item, bool& temporary) {
  temporary = false;
  // An attachment has no path of its own in the index fields read below; GetAttachmentFile
  // supplies the file and reports through `temporary` whether it is a temporary one.
  if (kind == kTabAttachment) return GetAttachmentFile(item, false, temporary);
  std::string path, name, flags;
  {
    // The block limits the lock to the field reads; the path is put together after it is released.
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(ALL_DB);
    if (!db || !db->IsValid(item)) return std::string();
    name = db->GetFieldString(kNameField, item);
    path = db->GetFieldString(kPathField, item);
    flags = db->GetFieldString(kFlagsField, item);
  }
  // "/home/a/docs" becomes "/home/a/docs/". An empty path stays empty, since adding the slash
  // would turn it into the root folder.
  if (!path.empty() && path.back() != '/') path += '/';
  return TItemCommands::RowPath(path, name, flags);
}

std::string TWindowServerBackend::PreviewHtml(int kind, int32_t item) {
  if (kind != kTabEmail) return std::string();  // no other kind has a page here yet
  try {
    // A mail that cannot be rendered is logged and answered with an empty string, the same result
    // as for a kind without a page, so the exception does not reach the server.
    return GetEmailPreviewHtml(item);
  } catch (const std::exception& e) {
    WriteLogLine(std::string("Server: no preview page for e-mail ") + std::to_string(item) + ": " + e.what(), true);
    return std::string();
  }
}

std::string TWindowServerBackend::TableRowHtml(const TServerSearch& search, int32_t item) {
  const TTabInfo* tab = form_.TabModel().GetTabInfo(search.TabId);
  if (!tab || tab->DataFile.empty()) return std::string();
  const std::string out = MakeTempFileName("server-row.html", false);
  // The template filler writes to a file, hence the detour through a temporary one. The callback
  // takes the lock for each field separately and gives "" for an item that is no longer valid.
  const bool filled = FillTableTemplate(tab->DataFile + ".template", out, tab->NumCols(), [&](int field) {
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(search.DbId);
    return db && db->IsValid(item) ? db->GetFieldString(field, item) : std::string();
  });
  std::string html = filled ? ReadWhole(out) : std::string();
  std::error_code ec;
  // Runs after the text was read and also when filling failed, so no temporary file stays behind
  // on either path. The error_code form keeps a failed removal from throwing.
  std::filesystem::remove(out, ec);
  return html;
}

bool TWindowServerBackend::LaunchItem(int, int32_t) {
  // Items open in the mail client's own window only through that client's
  // interface, which no client of this system offers.
  return false;
}

TServerConversionText TWindowServerBackend::ConvertToText(const std::string& path, const std::atomic<bool>& cancel) {
  TDocumentTextRequest r;
  r.program = AppDir.empty() ? std::string() : AppDir + "/textExtractor";
  r.path = path;
  // Only the address is passed on, so the caller's flag can still stop the conversion while
  // ReadDocumentText is running.
  r.cancel = &cancel;
  TDocumentText t = ReadDocumentText(r);
  TServerConversionText out;
  out.Text = std::move(t.text);
  // A reader error is passed on as it is. Without one, empty text becomes error 1, so a document
  // that yields no text is not taken for a successful conversion; any text with no error gives 0.
  out.Error = t.error != 0 ? t.error : out.Text.empty() ? 1 : 0;
  return out;
}

void InstallServerMode(TMainForm& form, TSavedSearchPane* saved) {
  g_backend = std::make_unique<TWindowServerBackend>(form, saved);
  // Must come before StartServer below, so that the first request already finds a backend.
  SetServerBackend(g_backend.get());
  TOptionsSeams::TServerSeams& seams = OptionsSeams().Server;
  seams.Running = [] { return ServerRunning(); };
  seams.SetMode = [](bool on) { SetServerMode(on); };
  seams.ShowWarning = [] { ShowServerWarning(); };
  seams.Available = [] { return HTMLExportAvailable(); };
  seams.SetPort = [](int port) { SetServerPort(port); };
  seams.SetLocalOnly = [](bool local) { SetServerLocalOnly(local); };
  AddToolsMenuEntry(form);
  ProgramShutdown().Add(TShutdownPhase::Close, "server mode", [] {
    // The order matters: the server lets go of the pointer before the object is destroyed. The
    // options hooks are emptied as well, so the dialog no longer reaches the server functions.
    SetServerBackend(nullptr);
    g_backend.reset();
    OptionsSeams().Server = {};
  });
  if (GetServerMode()) {
    StartServer();
    // After the window is up, so that the warning has its owner.
    if (ServerRunning()) QTimer::singleShot(0, &form, [] { ShowServerWarning(); });
  }
}

void HandleSetServerModeMessage(uintptr_t wparam, intptr_t lparam) {
  // The port is set before the mode, so that a server started by this message uses it. Only 1 to
  // 65535 is accepted; with 0 or 70000 the mode still changes and the port stays as it was.
  if (wparam == 1 && lparam > 0 && lparam < 65536) SetServerPort(static_cast<int>(lparam));
  const bool was = ServerRunning();
  SetServerMode(wparam == 1);
  // The warning belongs to the change from stopped to running: a repeated "on" shows nothing, and
  // neither does a start that failed.
  if (wparam == 1 && !was && ServerRunning()) ShowServerWarning();
}

}  // namespace j8
