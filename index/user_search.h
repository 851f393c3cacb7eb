#pragma once
// The user search: the terms of the main window's current tab on one item
// database, run step by step in idle time. Run fetches a new sorted item
// list only when the database, the sort, the terms, the database's change
// counter or the result set changed since the last step (kept in a
// TSearchLastState), or when the step is forced.
//
// Thread: the user-interface thread, inside a search step that holds the
// engine's access lock; a request is copied between threads under its
// conduit's lock. Each TSearchTerms has its own engine search object.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sort_spec.h"
#include "engine/j8lib.h"
#include "index/item_results.h"
#include "platform/com/com_ptr.h"

namespace j8 {

class TDatabase;

// A term on one field that every result must match besides the user's terms.
struct TFieldTerm {
  std::string Text;
  int Field = -1;
  bool operator==(const TFieldTerm&) const = default;
};

class TSearchTerms {
 public:
  // Creates the engine's search object. On failure shows the reinstall
  // message (even in server mode) and ends the program with exit code 11.
  TSearchTerms();
  // The same with a given search object (tests); null answers neutrally.
  explicit TSearchTerms(plat::ComPtr<IJ8Search> search);
  ~TSearchTerms();
  TSearchTerms(const TSearchTerms&) = delete;
  TSearchTerms& operator=(const TSearchTerms&) = delete;

  // Drops every term and the restriction, and binds the search to the
  // database (may be null).
  void Reset(TDatabase* database);
  // Results must also match these terms (the kinds of item a tab lists).
  // They run as a search of their own, kept while the database's contents
  // stay the same, and are neither part of the search string nor
  // highlighted.
  void Restrict(std::vector<TFieldTerm> terms);
  const std::vector<TFieldTerm>& Restriction() const { return restriction_; }
  // The search string and the restriction: equal keys give equal results.
  std::string GetStateKey();
  // Column -1: all fields; else the field number of a column filter.
  void AddTerms(const std::string& terms, int column);
  // The database id in decimal, ":", then the terms; "" on failure.
  std::string GetSearchString();
  // nullptr on failure (of the restriction's search too).
  std::shared_ptr<IItemResults> Perform();
  std::string TranslateTerms(const std::string& method);
  int GetHighlightTermCount();
  // The engine's result code; `term` is cleared first.
  HRESULT GetHighlightTerm(int index, J8FindItemsParams& term);

 private:
  std::shared_ptr<IItemResults> RestrictionResults();

  plat::ComPtr<IJ8Search> search_;
  TDatabase* database_ = nullptr;
  std::vector<TFieldTerm> restriction_;
  plat::ComPtr<IJ8Search> restriction_search_;
  std::shared_ptr<IItemResults> restriction_results_;
  uint32_t restriction_version_ = 0;
};

// The message shown when the search object cannot be created.
std::string SearchCreateFailureText();

// What the last step delivered.
class TSearchLastState {
 public:
  TSearchLastState() = default;
  void Assign(const TSearchLastState& source);
  // Keeps a copy of `spec` (nullptr: none).
  void SetSortSpec(const TSortSpec* spec);

  int32_t DbId = -1;
  uint32_t UID = 0;
  std::unique_ptr<TSortSpec> SortSpec;
  uint32_t ModifyVersion = 0;
  std::string SearchString;
};

// The process-wide last state of searches run on demand.
TSearchLastState& OnDemandLastState();

// One row of the web tab's result list: three values, -1 when new.
struct TResultRow {
  int32_t a = -1, b = -1, c = -1;
};

class TUserSearch {
 public:
  // Rows for [General] "MaxWebResults" (30 by default), then new terms.
  TUserSearch();
  // With given terms (tests).
  explicit TUserSearch(std::unique_ptr<TSearchTerms> terms);
  ~TUserSearch();

  TSearchTerms& GetSearchTerms() { return *terms_; }
  // Grows the rows to `count` (new rows all -1), never shrinks; answers count.
  int EnsureRowCapacity(int count);
  const std::vector<TResultRow>& Rows() const { return rows_; }
  // Binds the terms to the database of the id; answers the terms.
  TSearchTerms& SetDatabase(int32_t db_id);
  // Takes the request of `source`: the database before the first ":" and the
  // terms after it. A string without ":" (or with no number before it)
  // changes nothing.
  void CopyTabQuery(TUserSearch& source);
  // One search step (see the header comment). `changed` tells whether
  // anything changed; the answer is the new sorted list, or nullptr when
  // nothing changed (and not forced), the database is missing or not
  // loaded, or the engine's search failed.
  std::shared_ptr<IItemList> Run(int32_t db_id, const TSortSpec* sort_spec, TSearchLastState& last,
                                 bool force, bool& changed);
  // The terms as a web query ("tansy" method), on the database of main
  // window `window`'s current tab.
  std::string TranslateTabTerms(int window, const std::string& terms);

 private:
  std::unique_ptr<TSearchTerms> terms_;
  std::vector<TResultRow> rows_;
};

// How TranslateTabTerms finds the current tab's database id of a main
// window (the main window installs it; without it: the combined database).
void SetCurrentTabDatabaseResolver(std::function<int32_t(int window)> resolver);

// The search thread of the original design: it ends at once, as every
// search step runs on the user-interface thread.
class TSearchThread {
 public:
  void Resume() { terminated_ = true; }
  void Terminate() { terminated_ = true; }
  bool IsTerminated() const { return terminated_; }
  void WaitFor() {}

 private:
  bool terminated_ = false;
};

}  // namespace j8
