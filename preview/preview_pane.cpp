/*
 * Chooses how one item is shown and hands the viewer a file, a page written to the data folder or
 * a web address. ShowItem sets a new hit finder first, fills the header, then branches on the
 * item's kind; a branch that finds nothing to show clears the viewer or leaves a message in it.
 * Fields are copied out under short database locks that end before the viewer is called. An
 * attachment's file is kept between calls so that the same item can be shown again, and
 * DropAttachmentFile ends its life.
 */
#include "preview/preview_pane.h"

#include <QVBoxLayout>
#include <filesystem>

#include "base/date_utils.h"
#include "extractor/document.h"
#include "index/all_db.h"
#include "index/pim_databases_format.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/user_search.h"
#include "mail/attachment_file.h"
#include "mail/email_preview.h"
#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "platform/registry/atomic_file.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "ui/commands/item_commands.h"
#include "ui/model/list_helpers.h"
#include "ui/tabs/tab_helpers.h"
#include "ui/tabs/table_tab.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

constexpr int32_t kTypeField = 1, kNameField = 2, kPathField = 3, kDateField = 4, kBodyField = 6, kFlagsField = 11;

// The layout file of the preview headers in the program folder, read once.
const TPreviewHeaderIni& HeaderLayout() {
  static std::string file;
  static TPreviewHeaderIni ini;
  // A layout that tests false is read again on the next call, and so is one whose program folder
  // has changed. The returned reference stays valid because the object is static, but its contents
  // can be replaced by such a reread.
  if (!ini || file != AppDir + "/previewheader.ini") {
    file = AppDir + "/previewheader.ini";
    ini = ReadPreviewHeaderIni(file);
  }
  return ini;
}

}  // namespace

// The finder owns its copy of the terms and keeps the database's id instead of a pointer. It looks
// the database up under the lock on each call, so one that is no longer found gives no hits.
THitFinder EngineHitFinder(int32_t db_id) {
  // The search's highlight terms are taken now, on the window's thread, so
  // that the finder can run on any thread (a large page is marked in the
  // background) while the person goes on typing.
  std::vector<J8FindItemsParams> terms;
  // With highlighting off the list stays empty, and the finder then returns before it takes the
  // database lock.
  if (GetScannerVarConduit(false)->GetHighlightRes()) {
    TSearchTerms& search = GetSearchVarConduit().GetUserSearch().GetSearchTerms();
    for (int i = 0, n = search.GetHighlightTermCount(); i < n; ++i) {
      J8FindItemsParams p{};
      if (search.GetHighlightTerm(i, p) == plat::S_OK && !p.str.empty()) terms.push_back(p);
    }
  }
  return [db_id, terms = std::move(terms)](const std::u16string& text) {
    std::vector<TTermHits> hits;
    if (text.empty() || terms.empty()) return hits;
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(db_id);
    if (!db) return hits;
    for (const J8FindItemsParams& p : terms) {
      // A field of -1 passes and is searched as body text, field 6. A term bound to another field,
      // such as 3, is skipped unless the database counts that field as content.
      if (p.field != -1 && !db->IsContentField(p.field)) continue;
      auto positions = db->FindPositions(p.findType, p.str, p.field == -1 ? kBodyField : p.field, text);
      if (!positions) continue;
      TTermHits h;
      h.color = p.color;
      for (int32_t k = 0, m = positions->Count(); k < m; ++k) {
        J8PositionInfo info{};
        if (positions->Position(k, info) == plat::S_OK) h.positions.push_back(info);
      }
      // A term without a position is left out, so each entry returned has at least one hit to
      // mark.
      if (!h.positions.empty()) hits.push_back(std::move(h));
    }
    return hits;
  };
}

TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName("PreviewPane");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  TFileViewerEnv env;
  env.AppDir = AppDir;
  env.DataPath = DataPath;
  viewer_ = new TFileViewer(env, this);
  lay->addWidget(viewer_);
  setMinimumWidth(200);
}

void TPreviewPane::ShowItem(const TPreviewRequest& request) {
  db_id_ = request.DbId;
  viewer_->SetAutoScroll(GetScannerVarConduit(false)->GetAutoScroll());
  // Made anew for each request, because a finder keeps the terms of the moment it was built. It is
  // set before anything is shown so that the new text is marked with the current search.
  viewer_->SetFindHits(EngineHitFinder(db_id_));
  // A negative item means that there is nothing to show; the tab's header may still appear,
  // without values.
  if (request.Item < 0) {
    ShowHeader(request, request.TabId);
    viewer_->Clear();
    return;
  }
  if (!request.PageUrl.empty()) {
    // A web result, a favourite or a visited page: the page itself.
    ShowHeader(request, request.TabId);
    DropAttachmentFile();
    viewer_->ShowWebPage(request.PageUrl);
    return;
  }
  std::string type, name, path, flags;
  {
    // The lock covers only the lookup and the four copies. An item that has gone from the database
    // by now is handled like no item.
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(request.DbId);
    if (!db || !db->IsValid(request.Item)) {
      ShowHeader(request, request.TabId);
      viewer_->Clear();
      return;
    }
    type = db->GetFieldString(kTypeField, request.Item);
    name = db->GetFieldString(kNameField, request.Item);
    path = db->GetFieldString(kPathField, request.Item);
    flags = db->GetFieldString(kFlagsField, request.Item);
  }
  // The combined database mixes kinds, so there the item's own type decides; elsewhere the tab
  // does.
  const int kind = request.DbId == ALL_DB ? GetItemKind(type) : request.TabId;
  ShowHeader(request, kind);
  if (kind == kTabContact || (kind >= kTabCalendar && kind <= kTabOTasks)) {
    DropAttachmentFile();
    ShowPimItem(request, kind);
    return;
  }
  if (kind == 2) {
    std::string page;
    try {
      // The page's name is set only after the write returns. If it throws, the name stays empty
      // and the viewer is cleared, so an older page is not shown for this item.
      WriteEmailPreviewPage(request.Item);
      page = DataPath + "/email.html";
    } catch (const std::exception&) {
    }
    if (page.empty()) {
      viewer_->Clear();
      return;
    }
    // Without settings, pictures stay off.
    const bool images = AppSettings ? AppSettings->ReadBool("General", "AllowEmailImages", false) : false;
    viewer_->ShowMailPage(page, images);
    return;
  }
  const bool autoplay = GetScannerVarConduit(false)->GetAutoPlayMediaFiles();
  if (kind == kTabAttachment) {
    ShowAttachment(request, name, autoplay);
    return;
  }
  DropAttachmentFile();
  // A table row without a data file falls through to the next check, which clears the viewer.
  if (kind >= kFirstTableTabId && !request.DataFile.empty()) {
    ShowTableRow(request);
    return;
  }
  if (kind != 0) {
    viewer_->Clear();
    return;
  }
  // "/home/a" becomes "/home/a/", while an empty path stays empty and does not turn into the root
  // folder.
  if (!path.empty() && path.back() != '/') path += '/';
  // A folder's item holds the folder itself as its path.
  viewer_->ShowFile(TItemCommands::RowPath(path, name, flags), autoplay, false, pkChoose);
}

void TPreviewPane::ShowAttachment(const TPreviewRequest& request, const std::string& name, bool autoplay) {
  // The same attachment again (the search changed): its file is kept and
  // only its marks change.
  if (request.Item != attachment_item_ || request.DbId != attachment_db_ || attachment_file_.empty()) {
    DropAttachmentFile();
    bool temporary = false;
    attachment_file_ = GetAttachmentFile(request.Item, false, temporary);
    attachment_temporary_ = temporary;
    attachment_item_ = request.Item;
    attachment_db_ = request.DbId;
  }
  if (attachment_file_.empty()) {
    viewer_->ShowPreviewMessage("Unable to locate the attachment " + name + ".  It may have been either deleted or moved.");
    return;
  }
  viewer_->ShowFile(attachment_file_, autoplay, false, pkChoose);
}

void TPreviewPane::ShowTableRow(const TPreviewRequest& request) {
  // The row through the data file's own page, when it has one.
  const std::string tpl = request.DataFile + ".template";
  std::error_code ec;
  // The error code form gives false for a missing or unreadable file where the other form could
  // throw.
  if (!std::filesystem::is_regular_file(tpl, ec)) {
    viewer_->Clear();
    return;
  }
  const std::string page = DataPath + "/usetemplate.html";
  // The callback takes the lock for one field at a time. If the row disappears partway, the
  // remaining fields come back empty.
  const bool filled = FillTableTemplate(tpl, page, request.NumCols, [&](int field) {
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(request.DbId);
    return db && db->IsValid(request.Item) ? db->GetFieldString(field, request.Item) : std::string();
  });
  if (!filled) {
    viewer_->Clear();
    return;
  }
  viewer_->ShowMailPage(page, true);
}

void TPreviewPane::ShowPimItem(const TPreviewRequest& request, int kind) {
  std::string page;
  if (kind == kTabContact || kind == kTabCalendar) {
    // The database writes the kind's pane page.
    {
      DBAccessLockHold hold;
      // Called for the page it writes, so the returned text is dropped. Appointments use the
      // contacts kind here as well.
      if (TDatabase* db = DatabaseFromId(request.DbId)) db->GetPreviewHtml(request.Item, kPreviewKindContacts);
    }
    GetPaneOutputFile(kind, DataPath, page);
    std::error_code ec;
    if (page.empty() || !std::filesystem::is_regular_file(page, ec)) {
      viewer_->Clear();
      return;
    }
    viewer_->ShowMailPage(page, true);
    return;
  }
  std::string html;
  {
    DBAccessLockHold hold;
    if (TDatabase* db = DatabaseFromId(request.DbId)) html = db->GetPreviewHtml(request.Item, kPreviewKindEmail);
  }
  page = DataPath + "/pimitem.html";
  // A nonzero result means the write failed; the viewer is then cleared so that an earlier item's
  // page is not shown.
  if (html.empty() || plat::WriteFileAtomically(page, html) != 0) {
    viewer_->Clear();
    return;
  }
  const bool images = AppSettings ? AppSettings->ReadBool("General", "AllowEmailImages", false) : false;
  viewer_->ShowMailPage(page, images);
}

TPreviewHeaderPanel* TPreviewPane::Header() const {
  auto it = headers_.find(header_id_);
  // isVisibleTo asks whether the panel would show if the pane did, so the answer holds even while
  // the window is hidden.
  return it != headers_.end() && it->second->isVisibleTo(this) ? it->second : nullptr;
}

void TPreviewPane::ShowHeader(const TPreviewRequest& request, int header_id) {
  // E-mails and contacts show their own heads; the web tabs have none.
  const bool none = !request.Tab || header_id == kTabEmail || header_id == kTabContact || header_id == kTabWeb ||
                    header_id == kTabFavorite;
  // Compared before header_id_ is updated, so a change of kind, including a change to no header,
  // hides the old panel.
  if (header_id != header_id_)
    for (auto& [id, panel] : headers_) panel->hide();
  header_id_ = none ? -1 : header_id;
  if (none) return;
  // A reference into the map: a new id starts as null, and the assignment below stores the panel
  // for later requests. Its columns come from the tab seen first under that id.
  TPreviewHeaderPanel*& panel = headers_[header_id];
  if (!panel) {
    std::vector<std::string> names;
    std::vector<int> fields;
    for (const TColumnInfo& c : request.Tab->Columns) {
      names.push_back(c.Caption.empty() ? c.Name : c.Caption);
      fields.push_back(c.FieldId);
    }
    panel = new TPreviewHeaderPanel(header_id, names, fields, HeaderLayout(), this);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, panel);
  }
  panel->setVisible(panel->HeaderHeight() > 0);
  // Values only for the combined database's items.
  std::vector<std::string> values;
  // Values follow the order of the tab's columns, as the panel's fields do. For other databases
  // the list stays empty.
  if (request.DbId == ALL_DB && request.Item >= 0) {
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(request.DbId);
    if (db && db->IsValid(request.Item))
      for (const TColumnInfo& c : request.Tab->Columns) {
        std::string v = db->GetFieldString(c.FieldId, request.Item);
        values.push_back(c.FieldId == kDateField ? FormatDateTimeStr(v) : v);
      }
  }
  panel->Fill(values);
}

void TPreviewPane::DropAttachmentFile() {
  // Only a temporary copy is deleted; any other file is just forgotten. A failed removal is
  // ignored, and the reset ids make the next request fetch its file afresh.
  if (attachment_temporary_ && !attachment_file_.empty()) {
    viewer_->Clear();  // nothing may still read the file
    std::error_code ec;
    std::filesystem::remove(attachment_file_, ec);
  }
  attachment_file_.clear();
  attachment_temporary_ = false;
  attachment_item_ = -1;
  attachment_db_ = -1;
}

// The viewer is a child widget, which Qt deletes after this body has run, so it can still be
// cleared here.
TPreviewPane::~TPreviewPane() { DropAttachmentFile(); }

std::string ViewerVersionText() { return "J8 document viewer 1.0"; }

std::vector<std::string> ViewerFormats() { return extract::ReadableExtensions(); }

void InstallDocumentViewer() {
  DocumentViewerSeams().Available = [] { return true; };
  DocumentViewerSeams().DownloadProgress = [] { return -3; };
}

}  // namespace j8
