#include "ui/main/web_tab.h"

#include <algorithm>
#include <mutex>

#include "services/settings_safe_ini.h"
#include "web/downloads.h"
#include "web/web_query.h"

namespace j8 {

// The link from a fetch thread back to its tab: cleared when the tab goes,
// so a late fetch posts nothing.
struct TWebTab::TToken {
  std::mutex lock;
  TWebTab* owner = nullptr;
};

TWebTab::TWebTab(THooks hooks) : hooks_(std::move(hooks)), token_(std::make_shared<TToken>()) {
  token_->owner = this;
}

TWebTab::~TWebTab() {
  {
    std::lock_guard lock(token_->lock);
    token_->owner = nullptr;
  }
  if (own_state_ && MainWindowNetState() == own_state_) AttachMainWindowNetState(nullptr);
}

bool TWebTab::Run(const std::string& text, std::vector<std::string>* recent) {
  if (text.empty()) return false;
  if (text == text_ && (pending_ || !results_.empty())) return false;
  text_ = text;
  results_.clear();
  loads_.clear();
  next_page_url_.clear();
  error_.clear();
  next_pending_ = false;
  pages_parsed_ = 0;
  fetched_.clear();
  pending_ = true;
  if (!MainWindowNetState()) {
    // No window shares its places with the fetch threads (a window of its
    // own in tests): the page goes to places of this tab.
    own_state_ = std::make_shared<TMainWindowNetState>();
    AttachMainWindowNetState(own_state_);
  }
  ++query_;
  StartFetch(GetSearchEngine(0).GetSearchURL(EscapeWebQuery(text)), true, false);
  if (!hooks_.recent_searches_file.empty()) {
    TSafeIni file(hooks_.recent_searches_file);
    std::vector<std::string> list = AddRecentSearch(file, text);
    if (recent) *recent = std::move(list);
  }
  return true;
}

void TWebTab::StartFetch(const std::string& url, bool clear_buffer, bool next) {
  fetched_.push_back(url);
  TDownloadPageThread::Start(url, clear_buffer, false, [token = token_, query = query_, next] {
    std::lock_guard lock(token->lock);
    if (!token->owner || !token->owner->hooks_.post) return;
    token->owner->hooks_.post([token, query, next] {
      // On the user-interface thread: the tab may have gone meanwhile.
      if (token->owner) token->owner->PageArrived(query, next);
    });
  });
}

void TWebTab::Release() {
  ++query_;  // a page still on its way is not shown
  text_.clear();
  pending_ = false;
  next_pending_ = false;
  results_.clear();
  loads_.clear();
  next_page_url_.clear();
  pages_parsed_ = 0;
  fetched_.clear();
}

bool TWebTab::FetchNextPage() {
  if (pending_ || next_pending_ || next_page_url_.empty() || results_.empty()) return false;
  // The address comes from an HTML attribute: its "&amp;" is an "&".
  std::string url = next_page_url_;
  for (size_t at = 0; (at = url.find("&amp;", at)) != std::string::npos; ++at) url.replace(at, 5, "&");
  if (std::find(fetched_.begin(), fetched_.end(), url) != fetched_.end()) return false;
  next_pending_ = true;
  StartFetch(url, false, true);
  return true;
}

void TWebTab::PageArrived(uint64_t query, bool next) {
  if (query != query_) return;
  (next ? next_pending_ : pending_) = false;
  const auto state = MainWindowNetState();
  if (!state) {
    error_ = "the window was closed";
  } else {
    std::lock_guard lock(state->page_lock);
    error_ = state->page_error;
  }
  if (error_.empty()) {
    // The next page is appended: the rows shown keep their records (and
    // their pages in the pool); a next page that did not come keeps the
    // address for another try.
    std::string next_url;
    pages_parsed_ = ParseResultsPages(*state, GetSearchEngine(0), results_, next_url, next ? pages_parsed_ : 0);
    next_page_url_ = std::move(next_url);
  } else if (next && !fetched_.empty()) {
    fetched_.pop_back();  // not shown: it may be asked for again
  }
  loads_.resize(results_.size());
  if (hooks_.arrived) hooks_.arrived(!next);
}

std::string TWebTab::RowText(int32_t row) const {
  if (row < 0 || row >= static_cast<int32_t>(results_.size())) return {};
  const GoogleResult& r = results_[row];
  std::string text = r.Title;
  const std::string& address = r.AltURL.empty() ? r.URL : r.AltURL;
  if (!address.empty()) text += "  -  " + address;
  if (!r.Summary.empty()) text += "  -  " + r.Summary;
  return text;
}

bool TWebTab::RowFacts(int32_t row, TWebRowFacts& facts) const {
  if (row < 0 || row >= static_cast<int32_t>(results_.size())) return false;
  const GoogleResult& r = results_[row];
  facts.title = r.Title;
  facts.summary = r.Summary;
  facts.address = (r.AltURL.empty() ? r.URL : r.AltURL) + " " + r.SizeText;
  facts.sponsored = r.Kind != kWebResultOrdinary;
  const TRowLoad load = RowLoad(row);
  facts.loaded = load.Status == 2;
  facts.progress = load.Progress;
  return true;
}

TWebTab::TRowLoad TWebTab::RowLoad(int32_t row) const {
  return row >= 0 && row < static_cast<int32_t>(loads_.size()) ? loads_[row] : TRowLoad{};
}

void TWebTab::SetRowLoad(int32_t row, uint8_t status, int progress) {
  if (row < 0 || row >= static_cast<int32_t>(loads_.size())) return;
  loads_[row].Status = status;
  loads_[row].Progress = std::clamp(progress, 0, 100);
}

void TWebTab::SetRowProgress(int32_t row, int progress) {
  if (row >= 0 && row < static_cast<int32_t>(loads_.size())) loads_[row].Progress = std::clamp(progress, 0, 100);
}

}  // namespace j8
