/*
 * Connects a result list pane to a main window. The row source asks for the tab, the search, the
 * strip and the web rows through hooks that call back into the form, so the form has to outlive
 * the pane. A holder object ties the source's life to the pane's.
 */
#include "ui/main/list_pane_factory.h"

#include "index/all_db.h"
#include "scan/conduit.h"
#include "scan/scanner.h"
#include "ui/list/engine_row_source.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"

namespace j8 {
namespace {

// Keeps the row source alive as long as the pane that paints from it.
class TRowSourceHolder : public QObject {
 public:
  explicit TRowSourceHolder(TEngineRowSource::THooks hooks) : source(std::move(hooks)) {}
  TEngineRowSource source;
};

// Whether one of the database's scanners is scanning or paused.
void ScannerStates(int32_t dbId, bool& scanning, bool& paused) {
  scanning = paused = false;
  auto conduit = GetScannerVarConduit(false);
  for (int i = 0; i < conduit->GetScanStateCount(); ++i) {
    const auto [db, source] = conduit->GetScanStateId(i);
    if (db != dbId) continue;
    // A state that is gone by now is skipped. Two scanners of one database can set both flags.
    if (auto state = conduit->CopyScanState(db, source)) {
      scanning = scanning || state->State() == kStateScanning;
      paused = paused || state->State() == kStatePaused;
    }
  }
}

}  // namespace

TListPaneParts CreateListPane(TMainForm& form, QWidget* parent) {
  TEngineRowSource::THooks hooks;
  hooks.currentTab = [&form]() -> const TTabInfo* { return form.TabModel().CurTab(); };
  hooks.userSearch = []() -> TUserSearch* { return &GetSearchVarConduit().GetUserSearch(); };
  hooks.currentStrip = [&form] { return form.CurrentStrip(); };
  hooks.language = [&form](const std::string& key) { return form.LanguageText(key); };
  hooks.scannerStates = ScannerStates;
  hooks.webSearching = [&form] { return form.WebTab().Pending(); };
  hooks.webRowText = [&form](int32_t row) { return form.WebTab().RowText(row); };
  hooks.webRow = [&form](int32_t row, TWebRowFacts& facts) { return form.WebTab().RowFacts(row, facts); };
  hooks.highlightResults = [] { return GetScannerVarConduit(false)->GetHighlightRes(); };
  // The source has to exist before the pane is built over it, so the holder gets its parent only
  // afterwards; from then on Qt deletes it with the pane.
  auto* holder = new TRowSourceHolder(std::move(hooks));
  auto* pane = new TListPane(form, holder->source, parent);
  holder->setParent(pane);
  pane->OnUserScroll = [&form] { form.FetchNextWebPageAtEnd(true); };
  return {pane, &pane->Pane()};
}

}  // namespace j8
