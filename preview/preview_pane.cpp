#include "preview/preview_pane.h"

#include <QVBoxLayout>

#include "extractor/document.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/user_search.h"
#include "mail/email_preview.h"
#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "ui/commands/item_commands.h"
#include "ui/model/list_helpers.h"

namespace j8 {
namespace {

constexpr int32_t kTypeField = 1, kNameField = 2, kPathField = 3, kBodyField = 6, kFlagsField = 11;

}  // namespace

THitFinder EngineHitFinder(int32_t db_id) {
  return [db_id](const std::u16string& text) {
    std::vector<TTermHits> hits;
    if (text.empty() || !GetScannerVarConduit(false)->GetHighlightRes()) return hits;
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(db_id);
    if (!db) return hits;
    TSearchTerms& terms = GetSearchVarConduit().GetUserSearch().GetSearchTerms();
    for (int i = 0, n = terms.GetHighlightTermCount(); i < n; ++i) {
      J8FindItemsParams p{};
      if (terms.GetHighlightTerm(i, p) != plat::S_OK || p.str.empty()) continue;
      if (p.field != -1 && !db->IsContentField(p.field)) continue;
      auto positions = db->FindPositions(p.findType, p.str, p.field == -1 ? kBodyField : p.field, text);
      if (!positions) continue;
      TTermHits h;
      h.color = p.color;
      for (int32_t k = 0, m = positions->Count(); k < m; ++k) {
        J8PositionInfo info{};
        if (positions->Position(k, info) == plat::S_OK) h.positions.push_back(info);
      }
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
  if (request.DbId != db_id_) {
    db_id_ = request.DbId;
    viewer_->SetFindHits(EngineHitFinder(db_id_));
  }
  if (request.Item < 0) {
    viewer_->Clear();
    return;
  }
  std::string type, name, path, flags;
  {
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(request.DbId);
    if (!db || !db->IsValid(request.Item)) {
      viewer_->Clear();
      return;
    }
    type = db->GetFieldString(kTypeField, request.Item);
    name = db->GetFieldString(kNameField, request.Item);
    path = db->GetFieldString(kPathField, request.Item);
    flags = db->GetFieldString(kFlagsField, request.Item);
  }
  const int kind = request.DbId == ALL_DB ? GetItemKind(type) : request.TabId;
  if (kind == 2) {
    std::string page;
    try {
      WriteEmailPreviewPage(request.Item);
      page = DataPath + "/email.html";
    } catch (const std::exception&) {
    }
    if (page.empty()) {
      viewer_->Clear();
      return;
    }
    const bool images = AppSettings ? AppSettings->ReadBool("General", "AllowEmailImages", false) : false;
    viewer_->ShowMailPage(page, images);
    return;
  }
  if (kind != 0) {
    viewer_->Clear();
    return;
  }
  if (!path.empty() && path.back() != '/') path += '/';
  const bool autoplay = GetScannerVarConduit(false)->GetAutoPlayMediaFiles();
  // A folder's item holds the folder itself as its path.
  viewer_->ShowFile(TItemCommands::RowPath(path, name, flags), autoplay, false, pkChoose);
}

std::string ViewerVersionText() { return "J8 document viewer 1.0"; }

std::vector<std::string> ViewerFormats() { return extract::ReadableExtensions(); }

void InstallDocumentViewer() {
  DocumentViewerSeams().Available = [] { return true; };
  DocumentViewerSeams().DownloadProgress = [] { return -3; };
}

}  // namespace j8
