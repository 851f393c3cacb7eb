#pragma once
// The web tab's query and its result rows, without widgets: a query escapes
// the search text, asks the engine for the results page address, fetches
// the page on a thread of its own (the window never waits) and puts the
// text at the top of the recent searches; when the page has arrived it is
// parsed into the rows the result list shows.
//
// Thread: the user-interface thread; the fetch thread only posts its end
// through `post`, and never after the object is gone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/list/row_layout.h"
#include "web/web_search.h"

namespace j8 {

struct TMainWindowNetState;

class TWebTab {
 public:
  struct THooks {
    // Runs a procedure on the user-interface thread later (any thread).
    std::function<void(std::function<void()>)> post;
    // A results page of the running query was parsed (or failed): the
    // query's first page (`new_search`) or the next page, appended to the
    // rows; main thread.
    std::function<void(bool new_search)> arrived;
    // The recent-searches file ("Searches.ini" in the data folder).
    std::string recent_searches_file;
  };
  explicit TWebTab(THooks hooks);
  ~TWebTab();
  TWebTab(const TWebTab&) = delete;
  TWebTab& operator=(const TWebTab&) = delete;

  // Starts the query of `text`; false (nothing done) for an empty text or
  // the text of the query that runs or whose rows are shown. `recent` gets
  // the recent searches afterwards (the search box's drop-down list).
  bool Run(const std::string& text, std::vector<std::string>* recent = nullptr);
  // Drops the rows (the tab is left).
  void Release();
  // Fetches the results page after the shown ones (the last page's
  // next-page address) in the background; its rows are appended when it
  // arrives. False (nothing done) when there is no next page, a page is on
  // its way, or that page was shown already (a page naming itself, or an
  // earlier one, as the next).
  bool FetchNextPage();

  bool Pending() const { return pending_; }
  bool NextPagePending() const { return next_pending_; }
  const std::vector<GoogleResult>& Results() const { return results_; }
  const std::string& NextPageUrl() const { return next_page_url_; }
  // Why the last query gave no page ("" when it did).
  const std::string& Error() const { return error_; }
  // The row's text in the list: title, address and summary.
  std::string RowText(int32_t row) const;
  // The row as the list draws it; false for a row that does not exist.
  bool RowFacts(int32_t row, TWebRowFacts& facts) const;
  // A row's page in the tab's browser pool: its load state (0 not loaded,
  // 2 loaded) and progress (0 to 100); every row starts at 0 and 0.
  struct TRowLoad {
    uint8_t Status = 0;
    int Progress = 0;
  };
  TRowLoad RowLoad(int32_t row) const;
  void SetRowLoad(int32_t row, uint8_t status, int progress);
  void SetRowProgress(int32_t row, int progress);

 private:
  struct TToken;
  void StartFetch(const std::string& url, bool clear_buffer, bool next);
  void PageArrived(uint64_t query, bool next);

  THooks hooks_;
  // The places the fetch threads write to when no window shares its own.
  std::shared_ptr<TMainWindowNetState> own_state_;
  std::shared_ptr<TToken> token_;
  uint64_t query_ = 0;
  std::string text_;
  bool pending_ = false;
  std::vector<GoogleResult> results_;
  std::vector<TRowLoad> loads_;  // one per result
  std::string next_page_url_;
  std::string error_;
  bool next_pending_ = false;
  size_t pages_parsed_ = 0;             // pages of the buffer already in the rows
  std::vector<std::string> fetched_;  // the pages' addresses, the first one's too
};

}  // namespace j8
