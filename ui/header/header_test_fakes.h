/*
 * Lets a test drive the header without a window or an engine. Methods that would act on the
 * outside add a line of text to `calls`, so a test can compare both the calls and their order;
 * questions are answered from public fields that the test fills in beforehand. The tab model is a
 * real TTabModel, so the header's tab rules run on real data. Host and request keep separate logs,
 * so the order between the two can't be read from them.
 */
#pragma once
// Recording fakes of the header's host and search request (tests only).
#include <algorithm>
#include <string>
#include <vector>

#include "ui/header/header_bar.h"

namespace j8::testfakes {

class RecordingSearchRequest final : public ISearchRequest {
 public:
  // The parameter hides the member `db_id`, which stays as it was. SetDatabase(3, 7) logs "db 3";
  // the tab id goes to `last_tab_id` alone, where the next call replaces it.
  void SetDatabase(int db_id, int tab_id) override {
    calls.push_back("db " + std::to_string(db_id));
    last_tab_id = tab_id;
  }
  // The text is logged unquoted: "a b" with field -1 gives "terms a b -1", and an empty text
  // leaves two blanks before the number.
  void AddTerms(const std::string& text, int field) override {
    calls.push_back("terms " + text + " " + std::to_string(field));
  }
  void Commit() override { calls.push_back("commit"); }
  // Leaves no line in `calls`; a test reads `db_id` instead.
  void SetSearchDbId(int id) override { db_id = id; }

  std::vector<std::string> calls;
  int db_id = -2;
  int last_tab_id = -2;
};

// The built-in tabs in g_tabs order with their databases.
class RecordingHeaderHost : public IHeaderHost {
 public:
  // The tabs exist as soon as the host does, because the header's widget needs them when it is
  // constructed.
  RecordingHeaderHost() { tabs.CreateBuiltInTabs(nullptr); }
  // Grows the model by one and fills in the last entry, so the new tab stands after the built-in
  // ones. Only the two ids are set here.
  void AddCustomTab(int id, int db) {
    tabs.SetTabCount(tabs.TabCount() + 1);
    tabs.Tabs().back().TabId = id;
    tabs.Tabs().back().DbId = db;
  }
  // Writes the model's flag directly; the header is not told of the change.
  void SetHidden(int id, bool hidden) { tabs.FindTabInfo(id).Hidden = hidden; }
  // Compares whole lines, so "ChangeToGeneric 1" does not count "ChangeToGeneric 12".
  int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

  std::string GetSearchText() override { return search_text; }
  bool SearchPending() override { return pending; }
  void ClearSearchPending() override { pending = false; }
  TTabModel& TabModel() override { return tabs; }
  bool IsTabUnavailable(int id) override { return std::count(unavailable.begin(), unavailable.end(), id) > 0; }
  // The tab id is ignored, so the same texts answer for every tab. A column past the end of
  // `filters` has no filter text.
  std::string ColumnFilterText(int, int column) override {
    return column < static_cast<int>(filters.size()) ? filters[column] : "";
  }
  // Logs only: the tab model keeps its state, and a current tab seen by a test comes from the
  // header itself.
  void SetCurrentTab(int id) override { Log("SetCurrentTab " + std::to_string(id)); }
  void SetColumnStripVisible(int id, bool v) override {
    Log("SetColumnStripVisible " + std::to_string(id) + " " + (v ? "1" : "0"));
  }
  void ApplyTabSortSpec(int id) override { Log("ApplyTabSortSpec " + std::to_string(id)); }
  void StopBrowserHighlight() override { Log("StopBrowserHighlight"); }
  void ClearStatusPanel(int p) override { Log("ClearStatusPanel " + std::to_string(p)); }
  void EnableUpdateRightPaneTimer() override { Log("EnableUpdateRightPaneTimer"); }
  // The digits are web, then deskbar: a web search from elsewhere logs "CountSearchUse 1 0".
  void CountSearchUse(bool web, bool deskbar) override {
    Log(std::string("CountSearchUse ") + (web ? "1" : "0") + " " + (deskbar ? "1" : "0"));
  }
  void ShowMainForm() override { Log("ShowMainForm"); }
  void EnsureDatabaseLoaded(int db) override { Log("EnsureDatabaseLoaded " + std::to_string(db)); }
  void ReleaseWebResults() override { Log("ReleaseWebResults"); }
  void DetachPaneResizeHandler() override { Log("DetachPaneResizeHandler"); }
  void AttachPaneResizeHandler() override { Log("AttachPaneResizeHandler"); }
  void SuspendAlign() override { Log("SuspendAlign"); }
  void ResumeAlign() override { Log("ResumeAlign"); }
  void RealignPanels() override { Log("RealignPanels"); }
  void CloseSearchDropDown() override { Log("CloseSearchDropDown"); }
  void ChangeToFile() override { Log("ChangeToFile"); }
  void ChangeToWeb() override { Log("ChangeToWeb"); }
  void ChangeToEmail() override { Log("ChangeToEmail"); }
  void ChangeToAttachment() override { Log("ChangeToAttachment"); }
  void ChangeToFavorite() override { Log("ChangeToFavorite"); }
  void ChangeToContacts() override { Log("ChangeToContacts"); }
  void ChangeToCalendar() override { Log("ChangeToCalendar"); }
  void ChangeToNotes() override { Log("ChangeToNotes"); }
  void ChangeToJournal() override { Log("ChangeToJournal"); }
  void ChangeToOTasks() override { Log("ChangeToOTasks"); }
  void ChangeToGeneric(int id) override { Log("ChangeToGeneric " + std::to_string(id)); }
  void RunWebQuery(const std::string& text) override { Log("RunWebQuery " + text); }

  void Log(const std::string& s) { calls.push_back(s); }

  TTabModel tabs;
  std::vector<int> unavailable;
  std::vector<std::string> filters;
  std::vector<std::string> calls;
  std::string search_text;
  bool pending = false;
};

}  // namespace j8::testfakes
