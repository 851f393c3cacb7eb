#include "ui/saved/window_search.h"

#include <QComboBox>
#include <QLineEdit>

#include "ui/header/column_strip_view.h"
#include "ui/main/main_form.h"

namespace j8 {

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
      if (index >= 0 && index < strip->ColumnCount()) col->Search = strip->FilterText(index);
      state->AddColState(std::move(col));
    }
  }
  state->SetSortSpec(tab->SortSpec);
  return state;
}

bool ApplySavedSearch(TMainForm& form, const TSearchState& state) {
  const int32_t id = form.TabModel().FindTabIdByName(state.TabName);
  if (id < 0) return false;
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
  if (state.GetSortSpec().GetCount() > 0) {
    tab->SortSpec = TSortSpec::CreateCopy(state.GetSortSpec());
    form.ApplyTabSortSpec(id);
  }
  if (state.UseSearchTermData) {
    if (strip != nullptr)
      for (int col = 0; col < strip->ColumnCount(); ++col) {
        const TSavedColState* c = state.ColStateByColumn(col);
        const std::string text = c == nullptr ? std::string() : c->Search;
        if (view != nullptr) {
          QLineEdit* edit = view->Header(col)->SearchEdit();
          if (edit->text().toStdString() != text) edit->setText(QString::fromStdString(text));
        }
        strip->SetFilterText(col, text);
      }
    form.SearchBox()->setEditText(QString::fromStdString(state.Search));
  }
  form.SearchLoop().TermsEdited = true;
  form.Header().GoButtonClick();
  form.KickIdle();
  return true;
}

}  // namespace j8
