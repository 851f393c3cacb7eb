/*
 * Fetches a page and the pages it names on a detached worker, then hands the result to the
 * user-interface thread as a posted event. Load starts a Run, which goes depth first through
 * FetchPage and AddPage and posts an event that HandleWebLoaderMessage looks up, frees and turns
 * into OnLoaded. The two threads share the loader's fields under lock_ and the posted events under
 * the registry's own lock. Cancelling is cooperative: each run has its own terminate flag, tested
 * again under lock_ before a result is stored. The text rules between them are plain functions
 * without state.
 */
#include "web/web_loader.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "base/html_scanner.h"
#include "base/str_utils.h"
#include "platform/net/http.h"
#include "platform/sys/ascii.h"

namespace j8 {

// One per run, held by both the loader and the thread. Once set the flag stays set, so a cancelled
// run cannot come back to life when the next Load starts with a fresh one.
struct TWebLoader::TWorker {
  std::atomic<bool> terminate{false};
};

namespace {

// A page and its frames are at most this many fetches, each at most 16 MB;
// the sub-resources of a run at most this many requests.
constexpr size_t kMaxPagesPerLoad = 32;
constexpr size_t kMaxSubResources = 200;
constexpr uint64_t kMaxPageBytes = 16ull << 20;

// Guards g_trust_file, which workers read for each request while another thread may set it.
std::mutex g_trust_lock;
std::string g_trust_file;

// The completions posted and not yet delivered: a message whose event is
// not here is none of ours; what is left when the program ends is freed.
struct TEventRegistry {
  std::mutex lock;
  // Keyed by address, so the number in a message is only compared, and dereferenced only once it
  // is found here.
  std::map<TWebLoaderEvent*, std::unique_ptr<TWebLoaderEvent>> events;
};
TEventRegistry& Events() {
  static TEventRegistry registry;
  return registry;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && plat::SameTextAscii(s.substr(0, prefix.size()), prefix);
}

// Changes ASCII letters only and keeps the length, so a position found in the result also fits the
// original text.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// `cancel` is kept as a pointer and must outlive the request; Run's share of the worker sees to
// that.
plat::net::HttpOptions FetchOptions(const std::atomic<bool>* cancel, bool keep_body) {
  plat::net::HttpOptions o;
  o.user_agent = "Mozilla/4.0 (compatible; MSIE 6.0)";
  o.max_redirects = 10;
  o.max_body = keep_body ? kMaxPageBytes : 0;
  o.chunk = 1024;
  // Never from a cache on the way.
  o.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  o.cancel = cancel;
  // A page that stops sending holds its slot's browser back: not for long.
  o.connect_timeout_ms = 5000;
  o.stall_timeout_ms = 5000;
  std::lock_guard lock(g_trust_lock);
  o.ca_file = g_trust_file;
  return o;
}

// The value of attribute `want` in tag `tag` (false when absent).
bool TagAttribute(std::string_view tag, std::string_view want, std::string& value) {
  // The first match wins. An attribute that is present but empty gives true with "", which is why
  // callers also test for empty; `value` is untouched when the result is false.
  THtmlTag reader;
  if (!reader.Parse(tag)) return false;
  std::string_view name, v;
  while (reader.NextAttribute(name, v))
    if (plat::SameTextAscii(name, want)) {
      value = std::string(v);
      return true;
    }
  return false;
}

std::string TagName(std::string_view tag) {
  THtmlTag reader;
  std::string_view name;
  if (!reader.Parse(tag) || !reader.GetName(name)) return {};
  return Upper(name);
}

// A META refresh's target: CONTENT after its first ";" and blanks, when it
// begins "URL=" (any case); a quoted target loses its first and last
// characters.
bool RefreshTarget(const std::string& content, std::string& target) {
  // For "0; URL='/next.html'" the part after the semicolon is "URL='/next.html'", then
  // "'/next.html'", then "/next.html". Content with a delay alone, such as "30", names no target.
  const size_t semi = content.find(';');
  if (semi == std::string::npos) return false;
  std::string_view rest = TrimBlanks(std::string_view(content).substr(semi + 1));
  if (!StartsNoCase(rest, "URL=")) return false;
  rest.remove_prefix(4);
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    rest.remove_prefix(1);
    if (!rest.empty()) rest.remove_suffix(1);
  }
  target = std::string(rest);
  return !target.empty();
}

}  // namespace

std::string CharsetOfContentType(std::string_view contentType) {
  const std::string upper = Upper(contentType);
  const size_t at = upper.find("CHARSET");
  if (at == std::string::npos) return {};
  // The search is made in the upper-case copy but the value is cut from the original, so its case
  // survives: "text/html;CHARSET = utf-8 " gives "utf-8".
  const size_t eq = upper.find('=', at);
  if (eq == std::string::npos) return {};
  std::string value(TrimBlanks(contentType.substr(eq + 1)));
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
  return std::string(TrimBlanks(value));
}

std::vector<std::string> PageFrameLinks(std::string_view body, bool* instant) {
  std::vector<std::string> links;
  THtmlScanner scanner(body);
  std::string_view chunk;
  bool is_tag = false;
  size_t offset = 0;
  // Set at the first BODY tag and never cleared; a page without one is treated as all head. IFRAME
  // is tested first because it counts on either side.
  bool in_body = false;
  while (scanner.Next(chunk, is_tag, offset)) {
    if (!is_tag) continue;
    const std::string name = TagName(chunk);
    if (name == "BODY") in_body = true;
    std::string value;
    if (name == "IFRAME" && TagAttribute(chunk, "SRC", value) && !value.empty()) {
      links.push_back(value);
    } else if (!in_body && name == "FRAME" && TagAttribute(chunk, "SRC", value) && !value.empty()) {
      links.push_back(value);
    } else if (!in_body && name == "META" && TagAttribute(chunk, "HTTP-EQUIV", value) &&
               plat::SameTextAscii(TrimBlanks(value), "REFRESH")) {
      std::string content, target;
      if (!TagAttribute(chunk, "CONTENT", content)) continue;
      if (RefreshTarget(content, target)) {
        links.push_back(target);
        // Only ever set, so the caller must start it at false. "0; URL=/a" matches, "10; URL=/a"
        // does not. A null `instant` is allowed.
        if (instant && StartsNoCase(TrimBlanks(content), "0;")) *instant = true;
      }
    }
  }
  return links;
}

bool PageHasActiveContent(std::string_view body) {
  // Whether a page's charset has a font is not asked: fonts here are chosen
  // per character, so no charset is without one.
  const std::string upper = Upper(body);
  // Searches the raw text, not the tags, so that script code is seen too. ".LOCATION" catches
  // "window.location" while the bare word "locations" matches nothing.
  for (const char* marker : {"<OBJECT", "<BGSOUND", "<EMBED", "<APPLET", ".LOCATION", "LOCATION.REPLACE"})
    if (upper.find(marker) != std::string::npos) return true;
  return false;
}

std::vector<std::string> PageSubResources(std::string_view body) {
  std::vector<std::string> out;
  THtmlScanner scanner(body);
  std::string_view chunk;
  bool is_tag = false;
  size_t offset = 0;
  while (scanner.Next(chunk, is_tag, offset)) {
    if (!is_tag) continue;
    std::string value;
    // A LINK takes this branch whatever its type, so its SRC is never looked at and an icon link
    // adds nothing here.
    if (TagName(chunk) == "LINK") {
      std::string type;
      if (TagAttribute(chunk, "TYPE", type) && plat::SameTextAscii(type, "text/css") &&
          TagAttribute(chunk, "HREF", value) && !value.empty())
        out.push_back(value);
    } else if (TagAttribute(chunk, "SRC", value) && !value.empty()) {
      out.push_back(value);
    }
  }
  // Text runs that end in a resource's extension, extended backwards over
  // address characters from the dot.
  const std::string lower = LowerAscii(body);
  for (const char* ext : {".jpg", ".jpeg", ".gif", ".bmp", ".css", ".js"}) {
    const std::string_view e(ext);
    for (size_t at = lower.find(e); at != std::string::npos; at = lower.find(e, at + 1)) {
      const size_t end = at + e.size();
      // In "c.jsp" the match for ".js" is followed by "p" and is skipped; in "b.jpg," the comma is
      // taken as punctuation after the address, and the match stands.
      if (end < lower.size() && IsUrlChar(lower[end]) && lower[end] != '.' && lower[end] != ',' &&
          lower[end] != ';' && lower[end] != ')')
        continue;  // a longer word (".jsp", ".css2")
      size_t start = at;
      while (start > 0 && IsUrlChar(body[start - 1])) --start;
      // A bare extension with no address character before it is dropped.
      if (start < at) out.emplace_back(body.substr(start, end - start));
    }
  }
  // An address can be found both as an attribute and as a text run. unique removes only
  // neighbours, so the sort must come first; document order is lost.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string AbsoluteLink(const std::string& base, std::string_view link) {
  if (StartsNoCase(link, "http")) return std::string(link);
  const size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return std::string(link);
  if (link.substr(0, 2) == "//") return base.substr(0, scheme_end + 1) + std::string(link);
  const size_t host_end = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, host_end);
  if (!link.empty() && link.front() == '/') return origin + std::string(link);
  if (host_end == std::string::npos) return origin + "/" + std::string(link);
  // Relative to the base's folder (its query and fragment dropped).
  std::string path = base.substr(host_end, base.find_first_of("?#", host_end) - host_end);
  path.erase(path.rfind('/') + 1);
  return origin + path + std::string(link);
}

void SetWebLoaderTrustFileForTesting(const std::string& ca_file) {
  std::lock_guard lock(g_trust_lock);
  g_trust_file = ca_file;
}

bool IsUrlMarked(const std::string&) { return false; }

// ---- the loader ----

TWebLoader::TWebLoader(plat::Hwnd ownerWindow) : owner_window_(ownerWindow) {
  static std::once_flag declared;
  std::call_once(declared, [] { plat::DeclarePointerMessage(WM_WEBLOADER_DONE); });
}

// Threads are detached and use the loader through a plain pointer, so the count stands in for a
// join. Cancel comes first, or the wait could last for the whole run.
TWebLoader::~TWebLoader() {
  Cancel();
  while (thread_count_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TWebLoader::Load(const std::string& url) {
  Cancel();
  auto worker = std::make_shared<TWorker>();
  {
    std::lock_guard lock(lock_);
    url_ = url;
    thread_ = worker;
  }
  // Counted before the thread exists, so that the destructor cannot see zero while a worker is
  // starting. If the thread cannot be created, the count is taken back and no completion follows.
  ++thread_count_;
  try {
    std::thread(&TWebLoader::Run, this, worker).detach();
  } catch (...) {
    --thread_count_;
    std::lock_guard lock(lock_);
    thread_.reset();
  }
}

void TWebLoader::Cancel() {
  std::lock_guard lock(lock_);
  if (pending_event_) {
    // The event stays in the registry, since its message is still queued; the mark makes the
    // handler drop it. Only the loader's pointer to it is given up here.
    pending_event_->Cancelled = true;
    pending_event_ = nullptr;
  }
  if (thread_) {
    thread_->terminate = true;
    thread_.reset();
  }
  pages_.clear();
  has_active_content_ = needs_login_ = instant_refresh_ = false;
  url_.clear();
}

std::vector<TWebLoaderPage> TWebLoader::GetPages() const {
  std::lock_guard lock(lock_);
  return pages_;
}

bool TWebLoader::HasActiveContent() const {
  std::lock_guard lock(lock_);
  return has_active_content_;
}
bool TWebLoader::NeedsLogin() const {
  std::lock_guard lock(lock_);
  return needs_login_;
}
bool TWebLoader::InstantRefresh() const {
  std::lock_guard lock(lock_);
  return instant_refresh_;
}
std::string TWebLoader::URL() const {
  std::lock_guard lock(lock_);
  return url_;
}

void TWebLoader::Run(TWebLoader* loader, std::shared_ptr<TWorker> worker) {
  try {
    std::string url;
    {
      // If a Cancel or a newer Load came first, this may read an empty or a different address, but
      // then terminate is already set and FetchPage returns before using it.
      std::lock_guard lock(loader->lock_);
      url = loader->url_;
    }
    std::vector<std::string> seen;
    loader->FetchPage(url, *worker, seen);
    // With CheckActiveContent off the flag stays false, so no sub-resources are fetched either.
    // One active page is enough to have those of every page fetched.
    if (!worker->terminate && loader->FetchSubResources && loader->HasActiveContent())
      for (const TWebLoaderPage& page : loader->GetPages()) {
        if (worker->terminate) break;
        loader->FetchSubResourcesOf(page, *worker);
      }
    if (!worker->terminate) {
      std::lock_guard lock(loader->lock_);
      // Cancel sets terminate under the same lock, so either it is seen here and nothing is
      // posted, or Cancel comes later and finds pending_event_ to mark.
      if (!worker->terminate && loader->owner_window_ && loader->OnLoaded) {
        auto event = std::make_unique<TWebLoaderEvent>();
        event->Loader = loader;
        event->OnLoaded = loader->OnLoaded;
        TWebLoaderEvent* raw = event.get();
        {
          std::lock_guard events(Events().lock);
          // Registered before posting, because the other thread may handle the message at once and
          // would take an unregistered event for a foreign one.
          Events().events.emplace(raw, std::move(event));
        }
        loader->pending_event_ = raw;
        if (!plat::PostMessage(loader->owner_window_, WM_WEBLOADER_DONE, 0, reinterpret_cast<intptr_t>(raw))) {
          // No window to deliver to: the event goes at once.
          loader->pending_event_ = nullptr;
          std::lock_guard events(Events().lock);
          auto it = Events().events.find(raw);
          if (it != Events().events.end()) Events().events.erase(it);
        }
      }
    }
  } catch (...) {
    // A failed fetch only leaves the run without pages.
  }
  {
    std::lock_guard lock(loader->lock_);
    if (!worker->terminate && loader->thread_ == worker) loader->thread_.reset();
  }
  // Must be the last use of the loader: at zero the destructor may finish, so lock_ has to be
  // released before this.
  --loader->thread_count_;
}

void TWebLoader::FetchPage(const std::string& requested, TWorker& worker, std::vector<std::string>& seen) {
  // `seen` is both the visited list and the budget. A redirected page takes two entries, its
  // requested and its final address, and the limit also bounds the recursion.
  if (worker.terminate || seen.size() >= kMaxPagesPerLoad) return;
  std::string url = requested;
  if (!StartsNoCase(url, "http")) {
    std::string_view rest = url;
    if (StartsNoCase(rest, "//")) rest.remove_prefix(2);
    url = "http://" + std::string(rest);
  }
  // Entered before the address is checked, so a refused one is not tried again.
  seen.push_back(url);
  if (!plat::net::IsAllowedUrl(url)) return;
  TWebLoaderPage page;
  page.RequestedURL = url;
  // A page that trickles in is given up after a while, like one that stalls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  const plat::net::HttpResult r =
      plat::net::HttpRequest("GET", url, {}, FetchOptions(&worker.terminate, true), [&](std::string_view piece) {
        page.Body.append(piece);
        // Tested only when a piece arrives; a silent server is left to the stall timeout.
        return std::chrono::steady_clock::now() < deadline;
      });
  if (!r.sent) return;
  if (r.status == 401 || r.status == 407) {
    std::lock_guard lock(lock_);
    // A login asked for by a frame sets the flag for the whole run, and the pages already stored
    // stay.
    if (!worker.terminate) needs_login_ = true;
    return;
  }
  if (!r.error.empty()) return;  // a broken answer or too many redirects: no page
  page.FinalURL = r.final_url.empty() ? url : r.final_url;
  page.Charset = CharsetOfContentType(r.content_type);
  if (std::find(seen.begin(), seen.end(), page.FinalURL) == seen.end()) seen.push_back(page.FinalURL);
  bool instant = false;
  const std::vector<std::string> links = PageFrameLinks(page.Body, &instant);
  // Copied because the page is moved away below while its links still need the address.
  const std::string base = page.FinalURL;
  if (instant) {
    std::lock_guard lock(lock_);
    if (!worker.terminate) instant_refresh_ = true;
  }
  AddPage(std::move(page), worker);
  for (const std::string& link : links) {
    const std::string target = AbsoluteLink(base, link);
    if (std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
    FetchPage(target, worker, seen);
  }
}

void TWebLoader::AddPage(TWebLoaderPage page, TWorker& worker) {
  bool examine = false;
  {
    std::lock_guard lock(lock_);
    if (worker.terminate) return;
    examine = CheckActiveContent && !has_active_content_;
  }
  // Scanned without the lock, as a body may be megabytes long and the getters would wait. Cancel
  // can come in between, hence the second test of terminate before storing.
  const bool active = examine && PageHasActiveContent(page.Body);
  std::lock_guard lock(lock_);
  if (worker.terminate) return;
  pages_.push_back(std::move(page));
  has_active_content_ = has_active_content_ || active;
}

void TWebLoader::FetchSubResourcesOf(const TWebLoaderPage& page, TWorker& worker) {
  // Starts afresh for each page; refused links use up the count too.
  size_t fetched = 0;
  for (const std::string& link : PageSubResources(page.Body)) {
    if (worker.terminate || fetched++ >= kMaxSubResources) return;
    const std::string target = AbsoluteLink(page.FinalURL, link);
    if (!plat::net::IsAllowedUrl(target)) continue;
    plat::net::HttpRequest("GET", target, {}, FetchOptions(&worker.terminate, false), nullptr);
  }
}

bool HandleWebLoaderMessage(uint32_t msg, uintptr_t, intptr_t lparam) {
  if (msg != WM_WEBLOADER_DONE) return false;
  if (lparam == 0) return true;
  auto* raw = reinterpret_cast<TWebLoaderEvent*>(lparam);
  std::unique_ptr<TWebLoaderEvent> event;
  {
    std::lock_guard lock(Events().lock);
    auto it = Events().events.find(raw);
    // An unknown address is still claimed as handled, but never dereferenced.
    if (it == Events().events.end()) return true;
    event = std::move(it->second);
    Events().events.erase(it);
  }
  // Tested before Loader is touched: a cancelled event may outlive its loader, whose destructor
  // marks it through Cancel.
  if (event->Cancelled || !event->OnLoaded) return true;
  {
    // The event is freed on return, so a later Cancel must not find this pointer. The registry
    // lock is already released, since Run nests the two locks the other way round; lock_ is
    // released before the callback, which may call the getters or Load.
    std::lock_guard lock(event->Loader->lock_);
    if (event->Loader->pending_event_ == raw) event->Loader->pending_event_ = nullptr;
  }
  event->OnLoaded(*event->Loader);
  return true;
}

}  // namespace j8
