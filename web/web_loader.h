#pragma once
// The background half of a browser-pool slot: before a pooled browser shows
// an item, its loader fetches the item's page (and the frames and refresh
// targets it names) on a worker thread and reports back on the
// user-interface thread with three facts about the page: it asked for a
// login, it carries active content, or it refreshes at once.
//
// The worker never calls its owner: it posts WM_WEBLOADER_DONE to the owner
// window (a message window of platform/window), whose handler passes the
// message to HandleWebLoaderMessage. Each Load cancels the run before it, so
// at most one completion arrives per Load, and a cancelled completion that
// was already posted is dropped when it is delivered.
//
// Fetches go through the HTTP layer (http and https only, bounded sizes and
// stalls, nothing while the no-network switch is on).
//
// Thread: Load, Cancel, the destructor and HandleWebLoaderMessage on the
// user-interface thread; the worker on its own thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace j8 {

constexpr uint32_t WM_WEBLOADER_DONE = plat::WM_USER + 10;

struct TWebLoaderPage {
  std::string Body;
  std::string Charset;
  std::string RequestedURL;
  std::string FinalURL;  // after redirects
};

class TWebLoader;

// A posted completion: delivered unless cancelled after posting.
struct TWebLoaderEvent {
  TWebLoader* Loader = nullptr;
  std::function<void(TWebLoader&)> OnLoaded;  // captured when posted
  bool Cancelled = false;
};

class TWebLoader {
 public:
  explicit TWebLoader(plat::Hwnd ownerWindow);
  // Cancels and waits until no worker of this loader runs.
  ~TWebLoader();
  TWebLoader(const TWebLoader&) = delete;
  TWebLoader& operator=(const TWebLoader&) = delete;

  // Cancels the run before, then fetches `url` on a new worker.
  void Load(const std::string& url);
  // Drops the pending completion, tells the worker to end, frees the pages
  // and clears the flags and the address.
  void Cancel();

  // The pages fetched so far (a copy, taken under the lock).
  std::vector<TWebLoaderPage> GetPages() const;

  // Options, set by the owner after creation.
  bool FetchSubResources = true;
  bool CheckActiveContent = true;
  void* Data = nullptr;  // the owner's
  std::function<void(TWebLoader&)> OnLoaded;

  // The run's facts (user-interface thread, after OnLoaded).
  bool HasActiveContent() const;
  bool NeedsLogin() const;
  bool InstantRefresh() const;
  std::string URL() const;
  int ThreadCount() const { return thread_count_.load(); }

 private:
  struct TWorker;
  friend bool HandleWebLoaderMessage(uint32_t, uintptr_t, intptr_t);
  static void Run(TWebLoader* loader, std::shared_ptr<TWorker> worker);
  // Fetches one page and, recursively, its frames (worker thread).
  void FetchPage(const std::string& url, TWorker& worker, std::vector<std::string>& seen);
  void FetchSubResourcesOf(const TWebLoaderPage& page, TWorker& worker);
  void AddPage(TWebLoaderPage page, TWorker& worker);

  plat::Hwnd owner_window_;
  mutable std::mutex lock_;
  std::shared_ptr<TWorker> thread_;     // the current worker
  TWebLoaderEvent* pending_event_ = nullptr;
  std::atomic<int> thread_count_{0};
  std::string url_;
  std::vector<TWebLoaderPage> pages_;
  bool has_active_content_ = false;
  bool needs_login_ = false;
  bool instant_refresh_ = false;
};

// The owner window's handler of WM_WEBLOADER_DONE (lParam: the event): runs
// the captured OnLoaded unless the event was cancelled, and frees the event.
// A zero or unknown lParam is ignored. True when the message was one.
bool HandleWebLoaderMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Whether a web result's address is drawn as marked: never.
bool IsUrlMarked(const std::string& url);

// The page rules the worker applies (exposed for tests).
// The links a page loads as pages: FRAME SRCs and META refresh targets
// before BODY, and every IFRAME SRC; `instant` is set by a refresh whose
// CONTENT begins "0;".
std::vector<std::string> PageFrameLinks(std::string_view body, bool* instant);
// Whether a page carries active content (objects, sounds, embeds, applets,
// scripts that move the page).
bool PageHasActiveContent(std::string_view body);
// The sub-resources a page names: SRCs (but of LINK), style sheet LINKs, and
// text runs ending in a picture, style or script extension.
std::vector<std::string> PageSubResources(std::string_view body);
// `link` made absolute against `base` (links beginning "http", any case,
// stay as they are).
std::string AbsoluteLink(const std::string& base, std::string_view link);
// The charset named by a Content-Type value ("" when none).
std::string CharsetOfContentType(std::string_view contentType);

// Where the worker's fetches trust certificates from (tests).
void SetWebLoaderTrustFileForTesting(const std::string& ca_file);

}  // namespace j8
