/*
 * Turns header actions into calls on the host and the search request. A Go click reads the search
 * box, commits the terms if an edit is pending, then runs the web query or clears the status. A
 * tab switch loads the tab's database, saves the text of the tab being left and has the host
 * change views. Searches and switches share current_tab_id_; the strip methods share button_ids_,
 * which ties tab ids to strip item ids. FormCreate has to run before the strip is used.
 */
#include "ui/header/header_bar.h"

#include <malloc.h>

#include <algorithm>

#include "base/exception.h"
#include "index/user_search.h"
#include "scan/conduit.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/scan_log.h"
#include "services/usage_log.h"

namespace j8 {

namespace {

// The calls must come as SetDatabase, zero or more AddTerms, then Commit: terms_ carries the
// target between them. Each call takes the conduit's lock for itself and gives it back on return.
class TConduitSearchRequest final : public ISearchRequest {
 public:
  void SetDatabase(int db_id, int tab_id) override {
    TSearchVarConduit& conduit = GetSearchVarConduit();
    TVarConduitLockHold hold(conduit.Lock());
    terms_ = &conduit.GetUserSearch().SetDatabase(db_id);
    terms_->Restrict(TabKindRestriction(tab_id));
  }
  void AddTerms(const std::string& text, int field) override {
    // Before the first SetDatabase and after a Commit there is no target, so the text is dropped
    // without an error.
    if (!terms_) return;
    TSearchVarConduit& conduit = GetSearchVarConduit();
    TVarConduitLockHold hold(conduit.Lock());
    terms_->AddTerms(text, field);
  }
  void Commit() override {
    TSearchVarConduit& conduit = GetSearchVarConduit();
    TVarConduitLockHold hold(conduit.Lock());
    // The version moves once for the whole set of terms, not per AddTerms, so a text with three
    // column filters counts as one change.
    ++conduit.SearchVersion;
    terms_ = nullptr;
  }
  void SetSearchDbId(int db_id) override {
    TSearchVarConduit& conduit = GetSearchVarConduit();
    TVarConduitLockHold hold(conduit.Lock());
    conduit.DbId = db_id;
  }

 private:
  TSearchTerms* terms_ = nullptr;
};

// Runs `f` on scope exit, also when an exception passes.
template <typename F>
struct Finally {
  F f;
  // A destructor is noexcept by default, so a callback that throws here ends the program.
  ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

}  // namespace

// Made on the first call and then kept; headers that are given this request share its one terms_
// pointer.
ISearchRequest& ConduitSearchRequest() {
  static TConduitSearchRequest request;
  return request;
}

THeaderForm::THeaderForm(int window_index, IHeaderHost& host, ISearchRequest& request)
    : window_index_(window_index), host_(host), request_(request), current_tab_id_(window_index == 0 ? -1 : 0) {}

void THeaderForm::FormCreate(bool file_picker, int client_width, int client_height) {
  if (window_index_ == 1) {
    current_tab_id_ = 0;
  } else {
    BuildTabStrip(client_width, client_height);
    // BuildTabStrip has already written ids into the tabs' TabButtonIndex, and those stay; whether
    // a strip exists is told by TabStrip(), not by these ids.
    if (file_picker) RemoveTabStrip();
    current_tab_id_ = -1;
  }
  LogPimScan(std::string(50, '='), 1);
  LogPimScan("J8 Started", 1);
  LogPimScan("Version: " + GetVersionString(), 1);
}

void THeaderForm::GoButtonClick() {
  std::string text = host_.GetSearchText();
  // A text that starts with ';' is a comment for the log. Returning here leaves the pending flag
  // set, so an edited column filter is still committed by the next real search.
  if (!text.empty() && text[0] == ';') {
    LogUserComment(text);
    return;
  }
  if (window_index_ == 1) host_.ShowMainForm();
  ApplySearchTerms(text);
  bool web = window_index_ == 0 && current_tab_id_ == kTabWeb;
  if (web)
    host_.RunWebQuery(text);
  else
    host_.ClearStatusPanel(1);
  host_.CountSearchUse(current_tab_id_ == kTabWeb, false);
  host_.EnableUpdateRightPaneTimer();
}

void THeaderForm::ApplySearchTerms(const std::string& text) {
  LogActivity(false);
  // The flag is what makes a repeated Go cheap: without a new edit the committed terms and their
  // version stay untouched.
  if (!host_.SearchPending()) return;
  host_.ClearSearchPending();
  host_.StopBrowserHighlight();
  const TTabInfo* tab = host_.TabModel().GetTabInfo(current_tab_id_);
  // Without a current tab (id -1 before the first selection) both ids are -1 and only the search
  // text is added, with no column filters.
  request_.SetDatabase(tab ? tab->DbId : -1, tab ? tab->TabId : -1);
  request_.AddTerms(text, -1);
  if (tab)
    for (int i = 0; i < tab->NumCols(); ++i)
      request_.AddTerms(host_.ColumnFilterText(tab->TabId, i), tab->Columns[i].FieldId);
  request_.Commit();
}

void THeaderForm::SelectTab(int tab_id, bool force) {
  if (window_index_ != 0) return;
  // Detached for the whole switch; the guard attaches it again on each way out, including the
  // hidden-tab return and an exception from FindTabInfo.
  host_.DetachPaneResizeHandler();
  Finally attach{[this] { host_.AttachPaneResizeHandler(); }};
  host_.StopBrowserHighlight();
  bool changed = tab_id != current_tab_id_;
  if (changed) {
    TTabModel& tabs = host_.TabModel();
    // Throws for an unknown id. It runs before the request or current_tab_id_ changes, so a failed
    // switch leaves the old tab current.
    TTabInfo* tab = &tabs.FindTabInfo(tab_id);
    if (tab->Hidden) {
      // Selects a tab that is not hidden, so this nests once at most; each
      // level detaches and attaches the resize handler in pairs.
      GoToAnyVisibleTab(-1);
      return;
    }
    if (tab_id == kTabWeb) {
      host_.EnsureDatabaseLoaded(4);
      host_.EnsureDatabaseLoaded(5);
    } else {
      host_.EnsureDatabaseLoaded(tab->DbId);
    }
    request_.SetSearchDbId(tab_id == kTabWeb ? -1 : tab->DbId);
    // Must run while current_tab_id_ still names the old tab. On the first selection the id is -1,
    // the lookup gives nullptr and no text is saved.
    if (TTabInfo* left = tabs.GetTabInfo(current_tab_id_)) {
      left->SearchText = host_.GetSearchText();
      if (current_tab_id_ == kTabWeb) host_.ReleaseWebResults();
    }
  }
  current_tab_id_ = tab_id;
  host_.SetCurrentTab(tab_id);
  if (force || changed) ShowCurrentTab();
}

void THeaderForm::ShowCurrentTab() {
  if (window_index_ != 0) return;
  host_.SuspendAlign();
  Finally resume{[this] { host_.ResumeAlign(); }};
  host_.StopBrowserHighlight();
  TTabModel& tabs = host_.TabModel();
  if (const TTabInfo* tab = tabs.GetTabInfo(current_tab_id_)) request_.SetDatabase(tab->DbId, tab->TabId);
  // Goes through all tabs rather than just the old and new one, so the strips end up right
  // whichever was visible before.
  for (const auto& tab : tabs.Tabs()) host_.SetColumnStripVisible(tab.TabId, tab.TabId == current_tab_id_);
  host_.ApplyTabSortSpec(current_tab_id_);
  switch (current_tab_id_) {
    case kTabFiles: host_.ChangeToFile(); break;
    case kTabWeb: host_.ChangeToWeb(); break;
    case kTabEmail: host_.ChangeToEmail(); break;
    case kTabAttachment: host_.ChangeToAttachment(); break;
    case kTabFavorite: host_.ChangeToFavorite(); break;
    case kTabContact: host_.ChangeToContacts(); break;
    case kTabCalendar: host_.ChangeToCalendar(); break;
    case kTabNotes: host_.ChangeToNotes(); break;
    case kTabJournal: host_.ChangeToJournal(); break;
    case kTabOTasks: host_.ChangeToOTasks(); break;
    default: host_.ChangeToGeneric(current_tab_id_); break;
  }
}

// Takes the first match in Tabs() order, which is not the order of the buttons in the strip. A
// skip id of -1 skips nothing, since it matches no tab.
void THeaderForm::GoToAnyVisibleTab(int skip_tab_id) {
  for (const auto& tab : host_.TabModel().Tabs())
    if (!tab.Hidden && tab.TabId != skip_tab_id && !host_.IsTabUnavailable(tab.TabId)) {
      SelectTab(tab.TabId, false);
      return;
    }
  throw Exception("GoToAnyVisibleTab: No visible tabs");
}

void THeaderForm::BuildTabStrip(int client_width, int client_height) {
  if (window_index_ != 0) return;
  tab_strip_ = std::make_unique<TCustomizePanel>();
  TCustomizePanel& strip = *tab_strip_;
  strip.MultiRow = false;
  strip.ResizingAllowed = false;
  strip.DraggingAllowed = true;
  strip.OwnerWindowIndex = window_index_;
  strip.OnDragStart = [this](int, int) { host_.CloseSearchDropDown(); };
  strip.OnItemsReordered = [this] { host_.RealignPanels(); };

  TTabModel& tabs = host_.TabModel();
  auto size_of = [this](const TTabInfo& tab) {
    return TabButtonSize ? TabButtonSize(tab) : std::pair<int, int>{80, 22};
  };
  button_ids_.clear();
  // Counted up in strip order. With 80-pixel buttons and a client width of 884, eleven buttons
  // give 880; a twelfth would make 960 and is left out, though it is still added to the strip.
  strip_width_ = 0;
  for (int index : tabs.TabButtonOrder()) {
    TTabInfo& tab = tabs.Tab(index);
    auto [width, height] = size_of(tab);
    int id = strip.AddItem(width, height);
    tab.TabButtonIndex = id;
    button_ids_.emplace_back(tab.TabId, id);
    // Only the buttons that fit inside the header count toward its width.
    if (strip_width_ + width < client_width) strip_width_ += width;
  }
  // The first tab's button height stands for the whole strip. A height of 22 in a 44-pixel header
  // puts the top at 22, so the strip sits on the lower edge.
  strip_height_ = tabs.TabCount() == 0 ? 0 : size_of(tabs.Tab(0)).second;
  strip_top_ = client_height - strip_height_;
}

void THeaderForm::RemoveTabStrip() {
  tab_strip_.reset();
  button_ids_.clear();
  strip_width_ = strip_height_ = strip_top_ = 0;
}

void THeaderForm::AddTabButtonId(int tab_id, int strip_id) {
  button_ids_.emplace_back(tab_id, strip_id);
  if (TTabInfo* tab = host_.TabModel().GetTabInfo(tab_id)) tab->TabButtonIndex = strip_id;
}

void THeaderForm::RemoveTabButton(int tab_id) {
  const int id = TabButtonIndex(tab_id);
  // The id is looked up before the entry is erased, because the strip needs it. Afterwards
  // TabButtonIndex answers -1, so a later ShowTabButton for this tab does nothing.
  if (id < 0) return;
  if (tab_strip_) tab_strip_->HideItem(id, true);
  std::erase_if(button_ids_, [tab_id](const auto& b) { return b.first == tab_id; });
}

int THeaderForm::TabButtonIndex(int tab_id) const {
  for (const auto& [tab, id] : button_ids_)
    if (tab == tab_id) return id;
  return -1;
}

// Attachment follows Email, Contact follows Files, and from Calendar on each tab follows the id
// below it, so 7 gives 6. The first custom tab, 1000, gives 999; if no button has that id,
// ShowTabButton uses the first place.
int TabButtonPredecessor(int tab_id) {
  if (tab_id == kTabAttachment) return kTabEmail;
  if (tab_id == kTabContact) return kTabFiles;
  if (tab_id >= kTabCalendar) return tab_id - 1;
  return -1;
}

void THeaderForm::ShowTabButton(int tab_id, bool show) {
  if (!tab_strip_) return;
  int id = TabButtonIndex(tab_id);
  if (id < 0) return;
  if (!show) {
    tab_strip_->HideItem(id, false);
    return;
  }
  int position = 0;
  int pred = TabButtonIndex(TabButtonPredecessor(tab_id));
  // A predecessor that is itself hidden has no place in the strip, so the button goes first. With
  // the predecessor at position 3 the button is shown at 4.
  if (TabButtonPredecessor(tab_id) >= 0 && pred >= 0 && tab_strip_->HasPanelId(pred))
    position = tab_strip_->ItemPosition(pred) + 1;
  tab_strip_->ShowItem(id, 0, position);
}

void THeaderForm::AddRecentSearch(const std::string& text) {
  (void)text;  // The recent web searches come with the web search.
}

bool THeaderForm::TrackFocusedColumn(int focused_panel) {
  // The stored id starts at -1, so a first report of "no focus" asks for no repaint.
  if (focused_panel == focused_panel_) return false;
  focused_panel_ = focused_panel;
  return true;
}

std::string BuildContactUrl(int code, const std::string& host, const std::string& log_id,
                            const std::string& version) {
  // Maps the code to the page number used in the address: 2000 becomes "2200". Other codes leave
  // nullptr, which like an empty host yields "", and OpenContactPage opens nothing for that.
  const char* page = code == 1000 ? "1200" : code == 2000 ? "2200" : code == 3000 ? "3200" : nullptr;
  if (!page || host.empty()) return "";
  return host + "/contact_us/index.html?code=" + page + "&info=" + log_id + "-" + version;
}

void MarkLastRunClosed() { WriteAppRegString("LastRunClosed", "Ok", true); }

// The return value, which tells whether memory was given back, is ignored on purpose of being best
// effort.
void TrimWorkingSet() { malloc_trim(0); }

}  // namespace j8
