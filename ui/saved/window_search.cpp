/*
 * Moves a search between the main window and a search state, and keeps in the settings which saved
 * search is shown. Capturing reads the current tab, its search box, column strip and sort into a
 * new state. Applying goes the other way: it selects the tab first, then sets layout, sort and
 * terms, and starts the search last, so that it runs with all of them in place. The small text
 * helpers and the carry-over rule depend on their arguments alone.
 */
#include "ui/saved/window_search.h"

#include <QComboBox>
#include <QLineEdit>

#include <filesystem>

#include "base/assert.h"
#include "services/settings_admin_ini.h"
#include "ui/header/column_strip_view.h"
#include "ui/main/main_form.h"

namespace j8 {

namespace {
constexpr const char* kGeneral = "General";
}  // namespace

// Location must be set to kFile first, as a path has no meaning for the two trees.
void TCurSearchSelectionInfo::SetPath(const std::string& path) {
  J8_ASSERT(Location == kFile);
  Path = path;
}

// A file found in the folder wins, whatever the case of its name. Otherwise the path is built from
// Name, so the result may name a file that does not exist.
std::string TCurSearchSelectionInfo::GetFileName(const std::string& savedFolder) const {
  if (Location == kFile) return Path;
  const std::string found = FindFileNoCase(savedFolder, Name + kSavedSearchExt);
  return found.empty() ? (std::filesystem::path(savedFolder) / (Name + kSavedSearchExt)).string() : found;
}

void TCurSearchSelectionInfo::Save(TAdminIni& ini) const {
  ini.WriteString(kGeneral, "CurSearchSelectionInfo.m_name", Name);
  ini.WriteInteger(kGeneral, "CurSearchSelectionInfo.m_location", Location);
  // Written even when empty, so that a path stored earlier for a kFile selection does not linger.
  ini.WriteString(kGeneral, "CurSearchSelectionInfo.m_path", Location == kFile ? Path : "");
}

void TCurSearchSelectionInfo::Load(TAdminIni& ini) {
  Clear();
  const int loc = ini.ReadInteger(kGeneral, "CurSearchSelectionInfo.m_location", 0);
  const std::string name = ini.ReadString(kGeneral, "CurSearchSelectionInfo.m_name", "");
  // Returning here leaves the cleared state, which means no selection. The range is checked while
  // the value is still an int: cast first, 257 would become 1 and pass as kSearchesTree.
  if (loc < kNone || loc > kFile || (loc != kNone && !IsValidSavedSearchName(name))) return;
  Location = static_cast<uint8_t>(loc);
  Name = name;
  if (Location == kFile) Path = ini.ReadString(kGeneral, "CurSearchSelectionInfo.m_path", "");
}

bool ShouldCarryOverTerms(bool carryOverSearchTerms, int carryOverClickType, bool shiftHeld) {
  // With click type 1 Shift alone decides and the setting is ignored. Types other than 0 and 1
  // never carry terms over.
  if (carryOverClickType == 1) return shiftHeld;
  return carryOverSearchTerms && carryOverClickType == 0 && !shiftHeld;
}

// Qt takes a single "&" in a caption as the mark of a shortcut key, so "R&D" must be given as
// "R&&D".
std::string EscapeAmpersands(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::string UnescapeAmpersands(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Skips the second of a pair, so each pair gives one "&" and a lone one is kept: "&&&" becomes
    // "&&".
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') ++i;
  }
  return out;
}

// The result is never null; without a current tab it is a blank state.
std::unique_ptr<TSearchState> CaptureCurrentSearch(TMainForm& form) {
  auto state = std::make_unique<TSearchState>(&form.TabModel());
  const TTabInfo* tab = form.TabModel().CurTab();
  if (tab == nullptr) return state;
  state->TabName = tab->Name;
  state->Search = form.SearchBox()->currentText().toStdString();
  if (QWidget* list = form.ListPaneWidget()) {
    state->ListPaneWidth = list->width();
    state->ListPaneHeight = list->height();
  }
  // A pane never shown has no size; it is kept small rather than absent.
  if (state->ListPaneWidth <= 0) state->ListPaneWidth = 20;
  if (state->ListPaneHeight <= 0) state->ListPaneHeight = 20;
  if (TColumnStrip* strip = form.Strip(tab->TabId)) {
    const std::vector<std::string> names = strip->ColumnNames();
    state->SetRowCount(std::max(1, strip->Panel().RowCount()));
    for (const TColSearchState& c : strip->Panel().SaveColumnStates(names)) {
      auto col = std::make_unique<TSavedColState>();
      col->Name = c.Name;
      col->Width = c.Width;
      col->ColIndex = c.ColIndex;
      col->RowIndex = c.RowIndex;
      col->Visible = c.Visible;
      const int index = FindColumnByName(*tab, c.Name);
      // The filter is looked up by the column's index in the tab, not its place in the layout. A
      // name the tab lacks, or an index beyond the strip's columns, leaves the text unset.
      if (index >= 0 && index < strip->ColumnCount()) col->Search = strip->FilterText(index);
      state->AddColState(std::move(col));
    }
  }
  state->SetSortSpec(tab->SortSpec);
  return state;
}

bool ApplySavedSearch(TMainForm& form, const TSearchState& state, const std::string* pendingText) {
  const int32_t id = form.TabModel().FindTabIdByName(state.TabName);
  if (id < 0) return false;
  // An unknown or hidden tab is refused before anything in the window changes.
  if (const TTabInfo* t = form.TabModel().GetTabInfo(id); t == nullptr || t->Hidden) return false;
  form.Header().SelectTab(id, true);
  TTabInfo* tab = form.TabModel().GetTabInfo(id);
  TColumnStrip* strip = form.Strip(id);
  TColumnStripView* view = form.StripView(id);
  if (tab == nullptr) return false;
  if (strip != nullptr && state.UseColumnData && state.ColStateCount() > 0) {
    std::vector<TColSearchState> layout;
    for (int i = 0; i < state.ColStateCount(); ++i) {
      const TSavedColState* c = state.GetColState(i);
      layout.push_back({c->Name, c->Width, c->ColIndex, c->RowIndex, c->Visible});
    }
    try {
      strip->Panel().ApplyColumnStates(layout, strip->ColumnNames());
    } catch (const Exception&) {
      // A layout the strip cannot take keeps the current one.
    }
    if (view != nullptr) view->RefreshItems();
  }
  // A state without sort keys leaves the tab's present order alone.
  if (state.GetSortSpec().GetCount() > 0) {
    tab->SortSpec = TSortSpec::CreateCopy(state.GetSortSpec());
    form.ApplyTabSortSpec(id);
  }
  if (state.UseSearchTermData) {
    if (strip != nullptr)
      for (int col = 0; col < strip->ColumnCount(); ++col) {
        // Goes through the strip's columns rather than the saved ones, so a column without a saved
        // state is emptied and no filter of the previous search stays behind.
        const TSavedColState* c = state.ColStateByColumn(col);
        const std::string text = c == nullptr ? std::string() : c->Search;
        if (view != nullptr) {
          QLineEdit* edit = view->Header(col)->SearchEdit();
          // QLineEdit::setText moves the cursor and drops the selection even for equal text, so it
          // is called only for a real change.
          if (edit->text().toStdString() != text) edit->setText(QString::fromStdString(text));
        }
        strip->SetFilterText(col, text);
      }
    form.SearchBox()->setEditText(QString::fromStdString(pendingText ? *pendingText : state.Search));
  } else if (pendingText != nullptr) {
    form.SearchBox()->setEditText(QString::fromStdString(*pendingText));
  }
  // Set even if no text differed, and before the button's handler runs.
  form.SearchLoop().TermsEdited = true;
  form.Header().GoButtonClick();
  form.KickIdle();
  return true;
}

}  // namespace j8
