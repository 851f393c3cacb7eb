/*
 * Runs blocking HTTP fetches and turns their results into fields the window can read. The paths
 * meet in JobOptions, which ties each request to one shared cancel flag, and in the attached net
 * state, which a job looks up through MainWindowNetState. A page fetch goes from CrackUrl through
 * the HTTP layer and DecodePageBody to AppendToPageBuffer. An update query goes through HttpFetch
 * to ApplyUpdateReply, whose UpdateSize later bounds the file download, so the query has to run
 * first for that bound to exist. No function here takes a second lock while it holds one; keep it
 * so, because several helpers lock for themselves.
 */
#include "web/downloads.h"

#include <zlib.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/log_sink.h"
#include "base/str_utils.h"
#include "platform/net/http.h"
#include "platform/sys/ascii.h"
#include "platform/sys/clock.h"

namespace j8 {
namespace {

// Guards only the pointer below; the fields behind it have their own locks.
std::mutex g_state_lock;
std::shared_ptr<TMainWindowNetState> g_state;
// The setter may run while job threads are building their options, so the string needs a lock of
// its own.
std::mutex g_trust_lock;
std::string g_trust_file;
// Jobs hold a pointer to this flag rather than a copy of its value, so it must outlive detached
// threads. It stays set until CancelAllDownloads(false).
std::atomic<bool> g_cancel_all{false};

constexpr size_t kMaxUrlLength = 2055;
constexpr size_t kMaxHostLength = 256;
// Applied twice to a results page: to the body as received and again to the inflated text, since a
// small gzip body can grow far beyond it.
constexpr uint64_t kMaxPageBytes = 16ull << 20;
constexpr uint64_t kMaxQueryReplyBytes = 1ull << 20;
constexpr int kMaxRedirects = 5;

// The lock is needed only for the trust file; a change of that file reaches jobs whose options are
// built afterwards.
plat::net::HttpOptions JobOptions(const char* agent, size_t chunk, uint64_t max_bytes) {
  plat::net::HttpOptions o;
  o.user_agent = agent;
  o.chunk = chunk;
  o.max_body = max_bytes;
  o.max_redirects = kMaxRedirects;
  o.cancel = &g_cancel_all;
  std::lock_guard lock(g_trust_lock);
  o.ca_file = g_trust_file;
  return o;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && plat::SameTextAscii(s.substr(0, prefix.size()), prefix);
}

std::string Trim(std::string_view s) {
  return std::string(TrimBlanks(s));
}

// With no slash, backslash or colon allowed, the name cannot point outside the folder it is joined
// to. "." and ".." would pass the character test, so they are refused by name.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The message page of an update answer: the four texts, as far as the XML is
// sound. Elements after the end of "HTMLMessageMode" are not read.
void ReadMessagePage(TMainWindowNetState& state, std::string_view xml) {
  // parse_default drops the XML declaration, so parse_declaration is added; without it the version
  // check below would turn every page away.
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration);
  // A parse error does not end the reading: pugixml keeps the nodes built before the error, and
  // those are still walked. The two statuses named here are accepted without a log line.
  if (!parsed && parsed.status != pugi::status_end_element_mismatch && parsed.status != pugi::status_unrecognized_tag)
    BaseLog("Update message page is not XML: " + std::string(parsed.description()));
  const pugi::xml_node decl = doc.first_child();
  if (decl.type() != pugi::node_declaration || !decl.attribute("version")) return;

  std::string title, banner, url, html;
  pugi::xml_node mode;
  bool done = false;
  // Depth-first search that goes into any element it does not know, so the known ones may sit at
  // any depth. It is a std::function because it calls itself, and `done` stops the outer levels
  // too. If an element occurs twice, the later text wins.
  std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node node) {
    for (pugi::xml_node n = node.first_child(); n && !done; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      const std::string name = n.name();
      const pugi::xml_node first = n.first_child();
      if (name == "HTMLMessageMode") {
        walk(n);
        done = true;  // its end tag ends the reading
        return;
      }
      if (name == "HTMLFile") {
        // Only a CDATA first child counts here, while the three short texts below need plain
        // character data; the other kind is ignored.
        if (first.type() == pugi::node_cdata) html = first.value();
      } else if (name == "WindowTitle" || name == "BannerTitle" || name == "URL") {
        if (first.type() == pugi::node_pcdata) {
          (name == "WindowTitle" ? title : name == "BannerTitle" ? banner : url) = first.value();
        }
      } else {
        walk(n);
      }
    }
  };
  walk(doc);
  // Locked only after parsing, so the window is not held up and sees the four texts change
  // together.
  std::lock_guard lock(state.HtmlMessageLock);
  state.MessageCaption = title;
  state.MessageTitle = banner;
  state.MessagePage = url;
  state.MessageHtml = html;
  // A caption or title alone gives nothing to show, so it does not raise the flag.
  state.MessagePending = !url.empty() || !html.empty();
}

}  // namespace

void AttachMainWindowNetState(std::shared_ptr<TMainWindowNetState> state) {
  std::lock_guard lock(g_state_lock);
  g_state = std::move(state);
}

// Returns a reference of its own, so a job can go on using the state after the window has detached
// it.
std::shared_ptr<TMainWindowNetState> MainWindowNetState() {
  std::lock_guard lock(g_state_lock);
  return g_state;
}

void CancelAllDownloads(bool cancel) {
  g_cancel_all = cancel;
}

void SetDownloadTrustFileForTesting(const std::string& ca_file) {
  std::lock_guard lock(g_trust_lock);
  g_trust_file = ca_file;
}

bool CrackUrl(std::string_view url, TUrlParts& out) {
  std::string whole(url);
  if (!StartsWithNoCase(whole, "http://") && !StartsWithNoCase(whole, "https://")) {
    if (whole.find("://") != std::string::npos) return false;  // another scheme
    whole = "http://" + whole;
  }
  if (whole.size() > kMaxUrlLength || !plat::net::IsAllowedUrl(whole)) return false;
  const bool https = StartsWithNoCase(whole, "https://");
  const size_t host_start = https ? 8 : 7;
  size_t host_end = whole.find_first_of("/?#", host_start);
  // An address may end right after the host; `rest` is then empty and the path becomes "/".
  if (host_end == std::string::npos) host_end = whole.size();
  std::string authority = whole.substr(host_start, host_end - host_start);
  if (authority.find('@') != std::string::npos) return false;  // no user names in our addresses
  int port = https ? 443 : 80;
  const size_t colon = authority.rfind(':');
  // A "]" marks a bracketed IPv6 host, whose own colons must not be taken for a port separator.
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    // The limit of five digits keeps std::stoi in range; the range test after it refuses 0 and
    // values such as 70000.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
    port = std::stoi(digits);
    if (port <= 0 || port > 65535) return false;
    authority.resize(colon);
  }
  if (authority.empty() || authority.size() > kMaxHostLength) return false;
  std::string rest = whole.substr(host_end);
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.resize(hash);
  const size_t q = rest.find('?');
  out.url = whole;
  out.host = authority;
  out.port = port;
  out.path = q == std::string::npos ? rest : rest.substr(0, q);
  if (out.path.empty()) out.path = "/";
  out.extra = q == std::string::npos ? "" : rest.substr(q);
  return true;
}

// "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n". Each call is normalised by itself, so a CR LF pair
// split between two calls would count as two breaks; pass whole texts.
void AppendToPageBuffer(TMainWindowNetState& state, std::string_view text) {
  std::string normal;
  normal.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      normal += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      normal += "\r\n";
    } else {
      normal += c;
    }
  }
  std::function<void()> notice;
  {
    std::lock_guard lock(state.page_lock);
    if (state.page_buffer.empty()) state.page_buffer.emplace_back();
    state.page_buffer.back() += normal;
    // Copied under the lock but called after its release, so the notice may itself take page_lock
    // to read the buffer.
    notice = state.on_page_appended;
  }
  if (notice) notice();
}

std::string DecodePageBody(std::string_view body, bool* ok) {
  if (ok) *ok = true;
  if (body.size() < 2 || static_cast<unsigned char>(body[0]) != 31 || static_cast<unsigned char>(body[1]) != 139)
    return std::string(body);
  std::string page;
  if (body.size() < 10) {
    if (ok) *ok = false;
    return page;
  }
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate with no header, which is why the input
  // starts after the 10 header bytes. The gzip trailer is therefore not checked.
  if (inflateInit2(&z, -15) != Z_OK) {
    if (ok) *ok = false;
    return page;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + 10));
  z.avail_in = static_cast<uInt>(body.size() - 10);
  std::vector<char> out(64 * 1024);
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Output of a call that fails is dropped; only rounds that ended well are added.
    if (rc == Z_OK || rc == Z_STREAM_END) page.append(out.data(), out.size() - z.avail_out);
    // Unused output space with no input left means inflate has nothing more to give. A full output
    // buffer, by contrast, needs another round even when the input is used up.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // the data ended early
    // Stops a runaway expansion. The page may exceed the limit by up to one 64 KB round, which
    // lets Execute recognise it as too large.
    if (page.size() > kMaxPageBytes) break;
  }
  if (ok) *ok = rc == Z_STREAM_END;
  inflateEnd(&z);
  return page;
}

void TDownloadPageThread::Start(const std::string& url, bool clear_buffer, bool no_store,
                                std::function<void()> on_terminate) {
  // The thread is detached and outlives this call, so everything is captured by value. `done` runs
  // after a failed fetch as well, because Execute reports failures by returning.
  std::thread([url, clear_buffer, no_store, done = std::move(on_terminate)] {
    Execute(url, clear_buffer, no_store);
    if (done) done();
  }).detach();
}

void TDownloadPageThread::Execute(const std::string& url, bool clear_buffer, bool no_store) {
  // A ping leaves page_error alone, so its failure does not show up as a failure of the results
  // page.
  auto fail = [no_store](const std::string& why) {
    BaseLog("Page fetch failed: " + why);
    if (no_store) return;
    if (auto state = MainWindowNetState()) {
      std::lock_guard lock(state->page_lock);
      state->page_error = why;
    }
  };
  TUrlParts parts;
  if (plat::net::NoNetwork()) return fail("the network is switched off");
  if (!CrackUrl(url, parts)) return fail("the address is not an http or https address");
  auto options = JobOptions(kPageUserAgent, 64 * 1024, kMaxPageBytes);
  options.headers.push_back("Accept-Encoding: gzip");  // the one encoding decoded here
  std::string body;
  const auto result = plat::net::HttpGet(parts.url, options, body);
  if (result.too_large) return fail("the page is larger than 16 MB");
  if (!result.sent || result.status < 200 || result.status >= 300)
    return fail(result.error.empty() ? "status " + std::to_string(result.status) : result.error);
  // Returns before the state is looked up, so a ping works without an attached window.
  if (no_store) return;
  auto state = MainWindowNetState();
  if (!state) return;
  std::string page = DecodePageBody(body);
  if (page.size() > kMaxPageBytes) return fail("the page is larger than 16 MB");
  {
    std::lock_guard lock(state->page_lock);
    if (clear_buffer) state->page_buffer.clear();
    // AppendToPageBuffer joins text to the last line, so this fresh line keeps the new page apart
    // from an earlier one. The block ends before that call because it takes page_lock itself.
    state->page_buffer.emplace_back();
    state->page_error.clear();
  }
  AppendToPageBuffer(*state, page);
}

namespace {
std::mutex g_ping_lock;
bool g_pinged = false;
uint64_t g_last_ping = 0;
}  // namespace

// The time is noted before the fetch starts, so a failed ping counts too. After a ping at 1,000
// ms, a call at 200,999 is refused and one at 201,000 starts a new one.
bool PingSearchEngine(const std::string& url) {
  const uint64_t now = plat::TickMillis();
  {
    std::lock_guard lock(g_ping_lock);
    // Test and update share one lock, so two callers cannot both pass. g_pinged tells "no ping
    // yet" apart from a last ping at tick 0.
    if (g_pinged && now - g_last_ping < 200000) return false;
    g_pinged = true;
    g_last_ping = now;
  }
  TDownloadPageThread::Start(url, false, true, {});
  return true;
}

void ResetPingThrottleForTesting() {
  std::lock_guard lock(g_ping_lock);
  g_pinged = false;
}

// The returned count can be above zero for a broken transfer, so callers must go by `complete`.
int64_t HttpFetch(const std::string& url, const std::string& data, const std::function<bool(std::string_view)>& sink,
                  int64_t total, std::atomic<int>* counter, const std::function<void(int percent)>& progress,
                  uint64_t max_bytes, bool* complete) {
  if (complete) *complete = false;
  auto state = MainWindowNetState();
  if (plat::net::NoNetwork() || !state) return 0;
  {
    std::lock_guard lock(state->UpdateCheckLock);
    // Set here on every start, so a cancel made before this point has no effect on this fetch.
    state->DownloadActive = true;
  }
  if (counter) *counter = -2;
  const std::string full = data.empty() ? url : url + (url.find('?') == std::string::npos ? "?" : "&") + data;
  int64_t count = 0;
  const auto result = plat::net::HttpRequest("GET", full, {}, JobOptions("readwebpage", 1024, max_bytes),
                                             [&](std::string_view piece) {
                                               if (!sink(piece)) return false;
                                               count += static_cast<int64_t>(piece.size());
                                               {
                                                 std::lock_guard lock(state->UpdateCheckLock);
                                                 // Looked at once per piece, after the sink has taken
                                                 // it, so a cancel takes effect with the next piece
                                                 // to arrive.
                                                 if (!state->DownloadActive) return false;  // cancelled
                                               }
                                               // Without a known total there is no percentage. With
                                               // a total of 4096, the second piece of 1024 reports
                                               // 2048 * 100 / 4096 = 50; the cap holds for bodies
                                               // longer than announced.
                                               if (progress && total > 0)
                                                 progress(static_cast<int>(std::min<int64_t>(100, count * 100 / total)));
                                               if (counter) *counter = static_cast<int>(std::min<int64_t>(count, INT32_MAX));
                                               return true;
                                             });
  if (counter && (!result.sent || !result.error.empty()) && !result.cancelled) *counter = -1;
  if (!result.Ok())
    BaseLog("Download of " + url + " failed: " +
            (result.error.empty() ? "status " + std::to_string(result.status) : result.error));
  if (complete) *complete = result.Ok();
  return count;
}

// The order of the tests matters: "<?xml" is looked for first, so a message page that contains "no
// new" is still a message. An answer of no known form leaves UpdateCheckResult unchanged.
void ApplyUpdateReply(TMainWindowNetState& state, std::string_view reply, const std::string& download_folder) {
  // Takes UpdateCheckLock itself, so it must not be called while that lock is held.
  auto fail = [&](const std::string& why) {
    BaseLog("Update answer refused: " + why);
    std::lock_guard lock(state.UpdateCheckLock);
    state.UpdateCheckResult = "-";
  };
  const size_t xml = reply.find("<?xml");
  if (xml != std::string_view::npos) {
    {
      // Cleared before parsing, so a page that ReadMessagePage turns away does not leave the
      // previous message pending. The block must close first, as ReadMessagePage takes the same
      // lock.
      std::lock_guard lock(state.HtmlMessageLock);
      state.MessagePending = false;
      state.MessageCaption.clear();
      state.MessageTitle.clear();
      state.MessagePage.clear();
      state.MessageHtml.clear();
    }
    ReadMessagePage(state, reply.substr(xml));
    return;
  }
  if (reply.find("no new") != std::string_view::npos) {
    std::lock_guard lock(state.UpdateCheckLock);
    state.UpdateCheckResult = "0";
    return;
  }
  const size_t p = reply.find("size:");
  const size_t q = reply.find("file:");
  if (p != std::string_view::npos && q != std::string_view::npos && p + 5 < q) {
    const std::string digits = Trim(reply.substr(p + 5, q - p - 5));
    // Twelve digits at most keep std::stoll in range.
    if (digits.empty() || digits.size() > 12 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
      return fail("the size is no number");
    const std::string address = Trim(reply.substr(q + 5));
    TUrlParts parts;
    if (!CrackUrl(address, parts)) return fail("the download address is not an http or https address");
    const size_t slash = address.find_last_of("/\\");
    // The name is cut from the whole address, so one with a query after the file name fails the
    // check below because of its "?".
    const std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    if (!IsPlainFileName(name)) return fail("the file name is not a plain name");
    // Size, address and target change under one lock, so whoever sees the new address also sees
    // the size that belongs to it.
    std::lock_guard lock(state.UpdateCheckLock);
    state.UpdateSize = std::stoll(digits);
    state.UpdateCheckResult = parts.url;
    state.UpdateFileName = download_folder + "/" + name;
    return;
  }
  if (reply.empty()) {
    std::lock_guard lock(state.UpdateCheckLock);
    state.UpdateCheckResult = "-";
  }
}

// The thread uses `this` at once, so finished_ must stay declared before thread_ in the class to
// be initialised first. It turns true only after on_finished has returned.
TDownloadFileThread::TDownloadFileThread(Args args)
    : thread_(std::make_unique<std::thread>([this, args = std::move(args)] {
        Execute(args);
        finished_ = true;
      })) {}

// Waits without cancelling; to keep the wait short, clear DownloadActive or call
// CancelAllDownloads first. Do not destroy the object from its own callbacks: a thread cannot join
// itself.
TDownloadFileThread::~TDownloadFileThread() {
  if (thread_ && thread_->joinable()) thread_->join();
}

void TDownloadFileThread::Execute(const Args& args) {
  if (args.mode == 1) {
    std::string reply;
    bool complete = false;
    // Checked here as well as in HttpFetch, so that a query that was not sent leaves the earlier
    // result alone instead of becoming "-".
    if (plat::net::NoNetwork() || !MainWindowNetState()) {
      if (args.on_finished) args.on_finished("");
      return;
    }
    HttpFetch(args.url, args.target,
              [&](std::string_view piece) {
                reply.append(piece);
                return true;
              },
              100, args.counter, args.progress, kMaxQueryReplyBytes, &complete);
    // The state is looked up again because the window may have gone during the fetch. An
    // incomplete answer is passed on as empty, so half a reply is not interpreted.
    if (auto state = MainWindowNetState()) ApplyUpdateReply(*state, complete ? reply : "", args.download_folder);
    if (args.on_finished) args.on_finished("");
    return;
  }
  std::string target = args.target;
  // Truncates an existing file before any data arrives, so a failed download leaves neither the
  // old nor the new one.
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  if (!file) {
    BaseLog("Download target cannot be created: " + target);
    if (args.on_finished) args.on_finished("");
    return;
  }
  int64_t total = 0;
  if (auto state = MainWindowNetState()) {
    std::lock_guard lock(state->UpdateCheckLock);
    total = state->UpdateSize;
  }
  // The answer named the size: a body much longer than that is refused.
  const uint64_t limit = total > 0 ? static_cast<uint64_t>(total) + (1u << 16) : (256ull << 20);
  bool complete = false;
  HttpFetch(args.url, {},
            [&](std::string_view piece) {
              file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
              // A failed write, such as on a full disk, ends the transfer instead of fetching the
              // rest for nothing.
              return static_cast<bool>(file);
            },
            total, args.counter, args.progress, limit, &complete);
  // Closing flushes the last buffered bytes, so a late write error shows in the test below; it
  // also has to precede the removal, which Windows refuses for a file open this way.
  file.close();
  if (!complete || !file) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
    target.clear();
  }
  if (args.on_finished) args.on_finished(target);
}

bool IsValidFavoriteUrl(std::string_view url) {
  const std::string lower = LowerAscii(url);
  if (!(lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0)) return false;
  if (lower.empty() || lower.back() == '.' || lower.find("..") != std::string::npos) return false;
  // Bytes above 126 fail whether char is signed or not, so non-ASCII text is refused, as are
  // blanks.
  if (!std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '!' && c <= '~'; })) return false;
  return lower.find('.') != std::string::npos;
}

std::string FavoriteUrlFromText(std::string_view text, bool ctrl_held) {
  const std::string t = Trim(text);
  if (ctrl_held) return "http://www." + t + ".com";
  // The lower-cased copy serves only the comparison; the result keeps the typed case.
  const std::string lower = LowerAscii(t);
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return t;
  return "http://" + t;
}

}  // namespace j8
