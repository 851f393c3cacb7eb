#pragma once
// The header bar of a search window, without widgets: it turns what the
// user typed into a search (the Go action and the commit of the terms),
// switches tabs, builds the tab strip and carries a few small window
// services. The main form talks to it through IHeader; it talks back to the
// main form through IHeaderHost and hands the terms to the search request
// through ISearchRequest. The widget layer (header_form.h) paints the strip
// and forwards its events.
//
// Window index 0 is the desktop window, 1 the window embedded in the mail
// client: most operations do less, or nothing, for window 1 (no tab strip,
// no web query, no recent searches).
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/header/customize_panel.h"
#include "ui/model/tab_model.h"

namespace j8 {

// The search request that the Go action fills: the user search of the
// user-interface copy of the search conduit.
class ISearchRequest {
 public:
  virtual ~ISearchRequest() = default;
  // Resets the terms on the database (the tab's DbId), restricted to the
  // kinds of item the tab lists (TabKindRestriction).
  virtual void SetDatabase(int db_id, int tab_id) = 0;
  // Column -1: all fields; else a column filter's field id.
  virtual void AddTerms(const std::string& text, int field) = 0;
  // The terms are complete (the request's version moves on).
  virtual void Commit() = 0;
  // The database id the next search step runs on (-1: none).
  virtual void SetSearchDbId(int db_id) = 0;
};

// The request of the process: the UI copy of the search conduit.
ISearchRequest& ConduitSearchRequest();

// What the header needs of its window's main form and tabs.
class IHeaderHost {
 public:
  virtual ~IHeaderHost() = default;

  // ---- the search box and the pending-search flag ----
  virtual std::string GetSearchText() = 0;
  // Set by every edit of the search box or of a column filter box.
  virtual bool SearchPending() = 0;
  virtual void ClearSearchPending() = 0;

  // ---- tabs ----
  // The window's tabs (g_tabs, g_curTab).
  virtual TTabModel& TabModel() = 0;
  // The tab's optional feature is off (or the web tabs are switched off).
  virtual bool IsTabUnavailable(int tab_id) = 0;
  // The text of a column's filter edit ("" when the tab has no strip yet).
  virtual std::string ColumnFilterText(int tab_id, int column) = 0;
  // Makes the tab the window's current tab (g_curTab) and switches the
  // column strips (SetCurrentTab).
  virtual void SetCurrentTab(int tab_id) = 0;
  virtual void SetColumnStripVisible(int tab_id, bool visible) = 0;
  // The list pane takes the tab's sort; the selected item is reset.
  virtual void ApplyTabSortSpec(int tab_id) = 0;

  // ---- main form services ----
  virtual void StopBrowserHighlight() = 0;
  virtual void ClearStatusPanel(int panel) = 0;
  virtual void EnableUpdateRightPaneTimer() = 0;
  virtual void CountSearchUse(bool is_web, bool from_deskbar) = 0;
  virtual void ShowMainForm() = 0;  // the embedded window's form becomes visible
  virtual void EnsureDatabaseLoaded(int db_id) = 0;
  virtual void ReleaseWebResults() = 0;
  virtual void DetachPaneResizeHandler() = 0;
  virtual void AttachPaneResizeHandler() = 0;
  virtual void SuspendAlign() = 0;
  virtual void ResumeAlign() = 0;
  virtual void RealignPanels() = 0;
  virtual void CloseSearchDropDown() = 0;
  // The view switches of the tabs.
  virtual void ChangeToFile() = 0;
  virtual void ChangeToWeb() = 0;
  virtual void ChangeToEmail() = 0;
  virtual void ChangeToAttachment() = 0;
  virtual void ChangeToFavorite() = 0;
  virtual void ChangeToContacts() = 0;
  virtual void ChangeToCalendar() = 0;
  virtual void ChangeToNotes() = 0;
  virtual void ChangeToJournal() = 0;
  virtual void ChangeToOTasks() = 0;
  virtual void ChangeToGeneric(int tab_id) = 0;

  // ---- the web query (its later issue fills these in) ----
  // Runs the web query for the text (an empty text runs none).
  virtual void RunWebQuery(const std::string& text) = 0;
};

// What the main form calls on its header.
class IHeader {
 public:
  virtual ~IHeader() = default;
  // Applies the current search: Enter, a changed search-box text (not on
  // the web tab), a changed column filter (not on the web tab), a new or
  // cleared search, a handed-over search, a new page size.
  virtual void GoButtonClick() = 0;
  // Commits the terms of the window when the pending-search flag is set:
  // the text for all fields, then each column filter for its field.
  virtual void ApplySearchTerms(const std::string& text) = 0;
  // -1 before the first tab was chosen.
  virtual int GetCurrentTabId() const = 0;
  // Makes a tab current; a hidden one leads to the first available tab.
  virtual void SelectTab(int tab_id, bool force) = 0;
  virtual void ShowCurrentTab() = 0;
  // Throws Exception("GoToAnyVisibleTab: No visible tabs") when none.
  virtual void GoToAnyVisibleTab(int skip_tab_id) = 0;
  // Shows a tab's button right after its predecessor's, or hides it.
  virtual void ShowTabButton(int tab_id, bool show) = 0;
  virtual void AddRecentSearch(const std::string& text) = 0;
};

class THeaderForm : public IHeader {
 public:
  // The host and request are not owned and must outlive the header.
  THeaderForm(int window_index, IHeaderHost& host, ISearchRequest& request);

  int WindowIndex() const { return window_index_; }
  IHeaderHost& Host() { return host_; }

  // Start-up: the tab strip (window 0 unless `file_picker`), the current
  // tab id (-1 on window 0, 0 on window 1) and the start lines of the scan
  // logs. `client_width` is the header's width, for the strip's width. The
  // window's tabs must be built (BuildWindowTabs) before.
  void FormCreate(bool file_picker, int client_width, int client_height);

  // The size of a tab's button (the widget layer measures its caption);
  // 80 x 22 without one.
  std::function<std::pair<int, int>(const TTabInfo&)> TabButtonSize;

  // IHeader
  void GoButtonClick() override;
  void ApplySearchTerms(const std::string& text) override;
  int GetCurrentTabId() const override { return current_tab_id_; }
  void SelectTab(int tab_id, bool force) override;
  void ShowCurrentTab() override;
  void GoToAnyVisibleTab(int skip_tab_id) override;
  void ShowTabButton(int tab_id, bool show) override;
  void AddRecentSearch(const std::string& text) override;

  // The tab strip; nullptr on window 1 and in the file-picker mode.
  TCustomizePanel* TabStrip() { return tab_strip_.get(); }
  // The strip item id of each tab button (by tab id); -1 when none.
  int TabButtonIndex(int tab_id) const;
  // The strip's bounds inside the header.
  int StripWidth() const { return strip_width_; }
  int StripHeight() const { return strip_height_; }
  int StripTop() const { return strip_top_; }
  void BuildTabStrip(int client_width, int client_height);
  void RemoveTabStrip();
  // A tab added or removed after the strip was built (a table tab): its
  // button's strip item id is recorded, or forgotten with the item.
  void AddTabButtonId(int tab_id, int strip_id);
  void RemoveTabButton(int tab_id);

  // The focus monitor (every 50 ms): `focused_panel` is the column panel id
  // of the visible column filter box with the focus, -1 when none. Answers
  // whether the current tab's column strip must be repainted.
  bool TrackFocusedColumn(int focused_panel);

  // Fired after Enter (by the main form): the focus moves to the results
  // 50 ms later.
  static constexpr int kFocusToTreeDelayMs = 50;
  static constexpr int kHighlightMonitorMs = 50;

 private:
  int window_index_;
  IHeaderHost& host_;
  ISearchRequest& request_;
  int current_tab_id_;
  std::unique_ptr<TCustomizePanel> tab_strip_;
  std::vector<std::pair<int, int>> button_ids_;  // (tab id, strip item id)
  int strip_width_ = 0, strip_height_ = 0, strip_top_ = 0;
  int focused_panel_ = -1;
};

// The tab whose button a shown button follows (-1: first place).
int TabButtonPredecessor(int tab_id);

// The contact page address: "" for codes other than 1000, 2000 and 3000.
// The host is the setting [General] "ContactHost" (empty by default: no
// address is built without one, nothing leaves the machine).
std::string BuildContactUrl(int code, const std::string& host, const std::string& log_id,
                            const std::string& version);

// Whether the taskbar-button state must change for `visible`, given that
// the window is now a tool window (no taskbar button).
inline bool TaskbarStyleChanges(bool visible, bool is_tool_window) { return visible == is_tool_window; }

// Writes "LastRunClosed" = "Ok" under the product key (current user).
void MarkLastRunClosed();
// Gives memory back to the system; failures are silent.
void TrimWorkingSet();

}  // namespace j8
