/*
 * Answers the row painter's questions about the window's current tab. BeginPaint takes the
 * engine's lock and copies the strip's layout and the search's highlight terms; the cell methods
 * use those copies but look up the tab and its database anew on each call, and EndPaint gives the
 * lock back. Web rows have no database, so their texts and facts come from hooks, while their hits
 * share TermHits with ordinary cells. A hook left unset gives a neutral answer, such as an empty
 * text, instead of failing.
 */
#include "ui/list/engine_row_source.h"

#include <algorithm>

#include "index/database.h"
#include "index/engine_binding.h"
#include "index/user_search.h"
#include "ui/model/list_helpers.h"
#include "ui/model/tab_model.h"

namespace j8 {

namespace {
// Field numbers of the database that IconKey reads from; they are not column positions in the tab.
constexpr int32_t kTypeField = 1, kNameField = 2, kPathField = 3, kFlagsField = 11;
}

// The checks run from strongest to weakest: an email or contact type wins over the folder flag,
// and the flag wins over the name.
std::string FileIconKey(const std::string& type, const std::string& name, const std::string& path,
                        const std::string& flags) {
  if (type.empty()) return {};
  if (type.rfind("Email", 0) == 0) return ".msg";
  if (type.rfind("Contact", 0) == 0) return ".vcf";
  std::string f = flags;
  // Short flags are filled up with zeros so that the third character can be read: "1" becomes
  // "100", no folder.
  if (f.size() < 3) f.append(3 - f.size(), '0');
  // "/home/a" gives "/home/a/". A folder without a path falls through to its name.
  if (f[2] == '1' && !path.empty()) return path.back() == '/' ? path : path + "/";
  // The last dot counts: "a.tar.gz" gives ".gz", and ".profile" is returned whole.
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "." : name.substr(dot);
}

// Gives at least one row, even for a strip that reports none. A strip with Size and Date above
// Name gives {{1, 60}, {2, 90}} and {{0, 120}}.
std::vector<std::vector<TStripHeader>> StripRowsOf(IListColumnStrip& strip) {
  std::vector<std::vector<TStripHeader>> rows(std::max(1, strip.RowCount()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int i = 0, n = strip.ItemCount(r); i < n; ++i)
      rows[r].push_back({strip.ItemColumn(r, i), strip.ItemWidth(r, i)});
  return rows;
}

void TEngineRowSource::BeginPaint() {
  // Paints may nest. Only the outermost one locks and reads; an inner one works on the same
  // copies, so layout and terms can't change halfway through.
  if (lockDepth_++ == 0) {
    DBAccessLock::Acquire();
    strip_.clear();
    if (IListColumnStrip* strip = hooks_.currentStrip ? hooks_.currentStrip() : nullptr) {
      strip_ = StripRowsOf(*strip);
    } else if (const TTabInfo* tab = Tab()) {
      // Without a strip the tab's columns form a single row at their own widths. Without a tab as
      // well, strip_ stays empty.
      strip_.resize(1);
      for (int i = 0; i < tab->NumCols(); ++i) strip_[0].push_back({i, tab->Columns[i].Width});
    }
    terms_.clear();
    highlight_ = hooks_.highlightResults ? hooks_.highlightResults() : true;
    // With no search, or with marking off, terms_ stays empty and HighlightOn answers false.
    TUserSearch* search = hooks_.userSearch ? hooks_.userSearch() : nullptr;
    if (highlight_ && search) {
      TSearchTerms& t = search->GetSearchTerms();
      // Terms that can't be read or have an empty text are left out, so TermHits needs no check
      // for them.
      for (int i = 0, n = t.GetHighlightTermCount(); i < n; ++i) {
        J8FindItemsParams p{};
        if (t.GetHighlightTerm(i, p) == plat::S_OK && !p.str.empty()) terms_.push_back(std::move(p));
      }
    }
  }
}

void TEngineRowSource::EndPaint() {
  // Only the call that brings the depth back to zero unlocks. A surplus call at depth zero does
  // nothing, so the count can't go negative.
  if (lockDepth_ > 0 && --lockDepth_ == 0) DBAccessLock::Release();
}

// Tab 3 with databases 1 and 2 gives "tab.id=3: 1 2 (NON CRASH)"; without databases the ids are
// simply missing.
std::string MissingDatabaseReport(int32_t tabId, const std::vector<int32_t>& dbIds) {
  std::string text = "tab.id=" + std::to_string(tabId) + ":";
  for (int32_t id : dbIds) text += " " + std::to_string(id);
  return text + " (NON CRASH)";
}

// False means no current tab or a database that would not load. A missing database still answers
// true; for the web tab that is normal and is not reported.
bool TEngineRowSource::DatabaseReady() {
  const TTabInfo* tab = Tab();
  if (!tab) return false;
  TDatabase* db = DatabaseFromId(tab->DbId);
  if (!db && tab->TabId != kTabWeb) {
    // The rows are still painted (empty); the fault is reported once a run.
    static bool reported = false;
    if (!reported && hooks_.reportException) {
      // Set before the reporter runs, so a repaint during the report does not send a second one.
      // It is set only when a reporter exists, and being static it is shared by the sources of all
      // windows.
      reported = true;
      std::vector<int32_t> ids;
      for (int i = 0, n = DatabaseCount(); i < n; ++i)
        if (TDatabase* d = DatabaseFromIndex(i)) ids.push_back(d->GetDbId());
      hooks_.reportException(MissingDatabaseReport(tab->TabId, ids), kMissingDatabaseMessage);
    }
  }
  return !db || db->EnsureLoaded();
}

TCellColumnInfo TEngineRowSource::ColumnInfo(int column) {
  const TTabInfo* tab = Tab();
  // A strip may name a column that the tab does not have; it gets default facts here and an empty
  // text in CellText.
  if (!tab || column < 0 || column >= tab->NumCols()) return {};
  return {tab->Columns[column].RightAlign, tab->Columns[column].IsPath};
}

std::string TEngineRowSource::CellText(int column, int32_t item) {
  const TTabInfo* tab = Tab();
  if (!tab || column < 0 || column >= tab->NumCols()) return {};
  // A web row has one text, whichever valid column is asked for.
  if (tab->TabId == kTabWeb) return hooks_.webRowText ? hooks_.webRowText(item) : std::string();
  return GetItemColumnText(*tab, column, item);
}

std::string TEngineRowSource::IconKey(int32_t item) {
  const TTabInfo* tab = Tab();
  if (!tab || tab->TabId != kTabFiles) return {};
  TDatabase* db = DatabaseFromId(tab->DbId);
  if (!db) return {};
  return FileIconKey(db->GetFieldString(kTypeField, item), db->GetFieldString(kNameField, item),
                     db->GetFieldString(kPathField, item), db->GetFieldString(kFlagsField, item));
}

bool TEngineRowSource::HighlightOn() {
  // Depends on what BeginPaint read, so the answer stays the same throughout one paint.
  return highlight_ && !terms_.empty();
}

std::vector<TTermHits> TEngineRowSource::Hits(int column, const std::u16string& text) {
  const TTabInfo* tab = Tab();
  if (!tab || column < 0 || column >= tab->NumCols() || text.empty()) return {};
  TDatabase* db = DatabaseFromId(tab->DbId);
  if (!db) return {};
  // A term with field -1 marks every column; one bound to a field marks only the column that shows
  // it.
  return TermHits(*db, tab->Columns[column].FieldId, text, [&](const J8FindItemsParams& t) {
    return t.field == -1 || FindColumnByFieldId(t.field, *tab) == column;
  });
}

// Gives one entry per term that was found, in the order of the terms, each with its own colour. A
// term without positions adds no entry, so callers never meet an empty one.
std::vector<TTermHits> TEngineRowSource::TermHits(TDatabase& db, int32_t field, const std::u16string& text,
                                                  const std::function<bool(const J8FindItemsParams&)>& wanted) {
  std::vector<TTermHits> hits;
  for (const J8FindItemsParams& t : terms_) {
    if (!wanted(t)) continue;
    auto positions = db.FindPositions(t.findType, t.str, field, text);
    if (!positions) continue;
    TTermHits h;
    h.color = t.color;
    for (int32_t i = 0, n = positions->Count(); i < n; ++i) {
      J8PositionInfo info{};
      if (positions->Position(i, info) == plat::S_OK) h.positions.push_back(info);
    }
    if (!h.positions.empty()) hits.push_back(std::move(h));
  }
  return hits;
}

bool TEngineRowSource::WebRow(int32_t item, TWebRowFacts& row) {
  const TTabInfo* tab = Tab();
  // `row` is filled only by the hook; on the other paths it keeps what the caller put in.
  return tab && tab->TabId == kTabWeb && hooks_.webRow && hooks_.webRow(item, row);
}

std::vector<TTermHits> TEngineRowSource::WebHits(const std::u16string& text) {
  // Web rows belong to no database; finding positions in a text does not
  // depend on one, so any database of the engine finds them.
  TDatabase* db = DatabaseCount() > 0 ? DatabaseFromIndex(0) : nullptr;
  if (!db || text.empty()) return {};
  // Terms bound to a field are left out, since a web row's text belongs to no field.
  return TermHits(*db, -1, text, [](const J8FindItemsParams& t) { return t.field == -1; });
}

TEmptyListFacts TEngineRowSource::EmptyFacts() {
  TEmptyListFacts f;
  const TTabInfo* tab = Tab();
  if (!tab) return f;
  if (tab->TabId == kTabWeb) {
    f.webTab = true;
    f.webSearching = hooks_.webSearching && hooks_.webSearching();
    return f;
  }
  TDatabase* db = DatabaseFromId(tab->DbId);
  // A missing database reads as an empty one, and neither its load state nor its scanners are
  // asked.
  if (!db) {
    f.dbEmpty = true;
    return f;
  }
  f.dbLoading = db->IsLoadState(lsLoading);
  // A database whose items were all deleted still holds its index: only
  // one that never held an item has none.
  f.dbEmpty = db->IsEmpty() && db->GetLastItemNum() < 0;
  // Scanners are asked only about a database that never held an item; otherwise `scanning` and
  // `paused` keep their defaults.
  if (f.dbEmpty && hooks_.scannerStates) hooks_.scannerStates(tab->DbId, f.scanning, f.paused);
  return f;
}

std::string TEngineRowSource::LanguageText(const std::string& key) {
  return hooks_.language ? hooks_.language(key) : std::string();
}

}  // namespace j8
