/*
 * Builds search addresses and cuts results pages into records by looking for fixed pieces of HTML
 * text. ParseResults walks the page twice, for sponsored and then for ordinary results, with
 * NextBlock handing out one block at a time, and then looks for the link to the next page. Texts
 * are cut and unescaped as raw bytes and made valid UTF-8 as the last step. One engine is shared
 * behind a lock, and ParseResultsPages feeds it copies of the window's buffered pages.
 */
#include "web/web_search.h"

#include <memory>
#include <mutex>
#include <random>

#include "base/text_utils.h"
#include "services/settings_admin_ini.h"
#include "web/downloads.h"

namespace j8 {
namespace {

constexpr size_t npos = std::string_view::npos;

// The markers must match the page byte for byte, order of attributes included. The result marker
// ends at "href=", so an ordinary block begins with the link itself.
constexpr std::string_view kAdMarker = "class=ch nowrap bgcolor=";
constexpr std::string_view kResultMarker = "<p class=g><a href=";
constexpr std::string_view kSummaryMarker = "<font size=-1>";
constexpr std::string_view kNextMarker = "<td nowrap><a href=/search?q=";
constexpr std::string_view kNextImage = "<img src=/nav_next.gif";

// Inserted text is not searched again, so "&amp;amp;" becomes "&amp;" in one call. `what` must not
// be empty, or the scan would stay where it is.
std::string ReplaceAll(std::string_view s, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t at = s.find(what); at != npos; at = s.find(what, from)) {
    out.append(s.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  out.append(s.substr(from));
  return out;
}

std::string RemoveFirst(std::string s, std::string_view what) {
  const size_t at = s.find(what);
  if (at != npos) s.erase(at, what.size());
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The page's bytes as valid UTF-8: a malformed byte becomes U+FFFD.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    // The decoder moves `pos` past what it read, so the bytes from `start` to `pos` are one
    // character and can be copied as they stand.
    const size_t start = pos;
    bool valid = true;
    const char32_t c = DecodeUtf8Char(s, pos, &valid);
    if (valid)
      out.append(s.substr(start, pos - start));
    else
      AppendUtf8(out, c < 0x80 ? c : 0xFFFD);
  }
  return out;
}

// Undoes bold tags and "&amp;"; other tags and entities stay in the text.
std::string PlainText(std::string_view s) {
  return ReplaceAll(ReplaceAll(ReplaceAll(s, "<b>", ""), "</b>", ""), "&amp;", "&");
}

// The made-up size of a result (the page names none).
std::string MadeUpSizeText() {
  // Seeded once, at the first call. Both bounds count, so the number runs from 0 to 29.
  static std::mt19937 rng{std::random_device{}()};
  return "- " + std::to_string(std::uniform_int_distribution<int>(0, 29)(rng)) + "k -";
}

// The text after the summary marker (the whole text without one) up to the
// earlier of the two end markers; empty when neither occurs.
std::string_view SummaryText(std::string_view block, std::string_view end1, std::string_view end2) {
  const size_t m = block.find(kSummaryMarker);
  if (m != npos) block.remove_prefix(m + kSummaryMarker.size());
  // npos is the largest size_t, so the minimum picks the marker that occurs when the other is
  // missing.
  const size_t end = std::min(block.find(end1), block.find(end2));
  return end == npos ? std::string_view{} : block.substr(0, end);
}

// The text after `marker` from `from` up to the next `end` (the end of the
// page when there is none); `from` moves to that end (npos when the page
// ended). False when the marker does not occur.
bool NextBlock(std::string_view page, std::string_view marker, std::string_view end, size_t& from,
               std::string_view& block) {
  if (from == npos) return false;
  const size_t m = page.find(marker, from);
  if (m == npos) return false;
  const size_t start = m + marker.size();
  const size_t stop = page.find(end, start);
  block = page.substr(start, stop == npos ? npos : stop - start);
  // The scan resumes at the end text, not after it: the "<p" that closes one result may open the
  // next one's "<p class=g>".
  from = stop;
  return true;
}

void ParseSponsored(std::string_view page, const std::string& server, int max,
                    std::vector<GoogleResult>& out) {
  size_t from = 0;
  std::string_view block;
  for (int id = 0; id < max && NextBlock(page, kAdMarker, "</td>", from, block); ++id) {
    const size_t h = block.find("href=");
    // A cell without a link ends the whole sponsored list; later cells are not read.
    if (h == npos) break;
    const size_t e = block.find("</a>");
    // The block text from just after "href=", as long as the position of "</a>".
    std::string link(block.substr(h + 5, e == npos ? 0 : e + 1));
    if (StartsWith(link, "/url")) {
      const size_t http = link.find("http://");
      if (http != npos) link.erase(0, http);
      link = RemoveFirst(std::move(link), "http://");
      // In a redirect the mouse handler marks the end of the address; without one the link becomes
      // empty, yet the record is still added.
      const size_t mouse = link.find(" onMouse");
      link.resize(mouse == npos ? 0 : mouse);
    } else {
      // Not the engine's redirect: the address up to the end of the attribute.
      link = RemoveFirst(std::move(link), "http://");
      const size_t stop = link.find_first_of(" >\"'");
      if (stop != npos) link.resize(stop);
    }
    link = ReplaceAll(link, " target=nw", "");

    GoogleResult r;
    // The title starts behind these four characters, which close the link's tag. The check on `e`
    // also keeps the length from wrapping below zero.
    const size_t t = block.find("()\">");
    if (t != npos && e != npos && e > t + 4) r.Title = ValidUtf8(PlainText(block.substr(t + 4, e - t - 4)));
    r.SizeText = MadeUpSizeText();
    // The block stops before its "</td>"; the summary may end just before it.
    const bool closed = from != npos;
    // Kept in a named string because `summary` is a view into it.
    const std::string with_end = std::string(block) + (closed ? "</td>" : "");
    const std::string_view summary = SummaryText(with_end, "</font></td>", "<br><font");
    r.Summary = ValidUtf8(ReplaceAll(
        ReplaceAll(ReplaceAll(ReplaceAll(PlainText(summary), "<br>", ""), "&nbsp;", " "), "</span>", ""),
        "<span class=a>", ""));
    r.Id = id;
    r.RedirectURL = ValidUtf8(server + "/url?q=http://" + link);
    r.Kind = kWebResultSponsored;
    // The redirect keeps the whole link while the URL stops at the first "&":
    // "shop.example/offer?id=7&amp;src=ad" gives "shop.example/offer?id=7". A link without "&"
    // leaves the URL empty.
    const size_t amp = link.find('&');
    r.URL = amp == npos ? "" : ValidUtf8(link.substr(0, amp));
    out.push_back(std::move(r));
  }
}

// The cached copy's address: the nearest "http:" before "Cached", from just
// after its "//" to two characters before "Cached".
std::string CachedLink(std::string_view block) {
  const size_t c = block.find("Cached");
  // With fewer than seven characters in front there is no room for an address, and the
  // subtractions below could wrap.
  if (c == npos || c < 7) return {};
  // Searches backwards. An "http:" that opens the block has its colon at position 4, below the
  // bound, so a direct result link is not taken for the cached copy.
  for (size_t colon = c - 2; colon >= 5; --colon) {
    if (block.substr(colon - 4, 5) == "http:") {
      if (colon + 3 > c - 2) return {};
      return ReplaceAll(block.substr(colon + 3, c - 2 - (colon + 3)), "&amp;", "&");
    }
  }
  return {};
}

void ParseOrdinary(std::string_view page, int max, std::vector<GoogleResult>& out) {
  size_t from = 0;
  std::string_view block;
  for (int id = 0; id < max && NextBlock(page, kResultMarker, "<p", from, block); ++id) {
    // The block starts inside the link's tag, so the first ">" closes it. A block without one ends
    // the ordinary list.
    const size_t g = block.find('>');
    if (g == npos) break;
    const size_t e = block.find("</a>");
    std::string link(block.substr(0, g));
    if (StartsWith(link, "/url")) {
      const size_t http = link.find("http://");
      if (http != npos) link.erase(0, http);
      link = RemoveFirst(std::move(link), "http://");
      // "&amp;" is tried first and a bare "&" only when there is none; with neither, the link
      // stays whole.
      size_t end = link.find("&amp;");
      if (end == npos) end = link.find('&');
      if (end != npos) link.resize(end);
    } else {
      link = RemoveFirst(std::move(link), "http://");
    }
    link = ReplaceAll(link, " target=nw", "");

    GoogleResult r;
    if (e != npos && e > g) r.Title = ValidUtf8(PlainText(block.substr(g + 1, e - g - 1)));
    r.SizeText = MadeUpSizeText();
    r.CachedLink = ValidUtf8(CachedLink(block));
    const size_t translated = block.find(kWebSearchTranslateHost);
    // Done after the title and the cached link are read, since both need the uncut block. The
    // summary marker is then searched for behind the translation link.
    if (translated != npos) block.remove_prefix(translated + 1);
    r.Summary = ValidUtf8(ReplaceAll(PlainText(SummaryText(block, "<br><span", "<br><font")), "<br>", ""));
    r.Id = id;
    r.URL = ValidUtf8(link);
    r.Kind = kWebResultOrdinary;
    out.push_back(std::move(r));
  }
}

// Drops every trailing "/", so paths that start with "/" can be appended directly.
std::string NormalServer(std::string server) {
  if (server.find("://") == std::string::npos) server = "http://" + server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

std::mutex g_engine_lock;
std::unique_ptr<TGoogle> g_engine;

}  // namespace

std::string GetWebSearchServer() {
  if (!AppSettings) return kDefaultWebSearchServer;
  return NormalServer(AppSettings->ReadString("General", "WebSearchServer", kDefaultWebSearchServer));
}

int GetMaxWebResults() {
  // Read afresh at each call, whereas a TGoogle keeps the value it found when it was created.
  const int n = AppSettings ? AppSettings->ReadInteger("General", "MaxWebResults", 30) : 30;
  return n < 1 ? 1 : n;
}

int GetGoogleResultSize(const GoogleResult& result) {
  const std::string& s = result.SizeText;
  const size_t k = s.find('k');
  // The digits start at position 2, so a "k" at 2 or earlier has no number before it. In "- 17k -"
  // it is at 4, which gives "17" and 17 * 1024 = 17408.
  if (k == npos || k <= 2) return 0;
  int n = 0;
  for (char c : s.substr(2, k - 2)) {
    if (c < '0' || c > '9' || n > 2000000) return 0;  // no number, or no size a page has
    n = n * 10 + (c - '0');
  }
  return n * 1024;
}

int32_t TWebSearch::GetEngineID() const {
  if (EngineID < 0) throw ERangeError("Engine id out of range: " + std::to_string(EngineID));
  return EngineID;
}

TGoogle::TGoogle(int32_t engine_id, std::string server)
    : TWebSearch(engine_id), MaxWebResults(GetMaxWebResults()), server_(NormalServer(std::move(server))) {}

std::string TGoogle::GetSearchURL(const std::string& query) {
  return server_ + "/search?num=" + std::to_string(MaxWebResults) + "&hl=en&lr=&ie=UTF8&oe=UTF8&q=" + query;
}

std::string TGoogle::GetHostName() {
  const size_t start = server_.find("://") + 3;
  // When no "/" follows the host, the count is huge and substr stops at the end of the text.
  return server_.substr(start, server_.find('/', start) - start);
}

void TGoogle::ParseResults(std::string_view page, std::vector<GoogleResult>& results,
                           std::string& next_page_url) {
  ParseResults(page, results, next_page_url, 0);
}

void TGoogle::ParseResults(std::string_view page, std::vector<GoogleResult>& results,
                           std::string& next_page_url, int max_results) {
  const int max = max_results > 0 ? max_results : GetMaxWebResults();
  ParseSponsored(page, server_, max, results);
  ParseOrdinary(page, max, results);
  // Cleared first, so a page without a next link does not keep the address of an earlier one.
  next_page_url.clear();
  const size_t a = page.find(kNextMarker);
  const size_t b = page.find(kNextImage);
  // The address starts 19 characters into the marker, at "/search", and ends one character before
  // the image, which leaves out the tag's ">". The comparison also refuses an image that comes
  // before the link.
  if (a != npos && b != npos && a + 20 < b)
    next_page_url = ValidUtf8(server_ + std::string(page.substr(a + 19, b - a - 20)));
}

TWebSearch& GetSearchEngine(uint32_t id) {
  if (id >= 4) throw Exception("BUG: Invalid engine ID passed to GetSearchEngine");
  std::lock_guard lock(g_engine_lock);
  // The server setting is read here, so a later change takes effect only in a new engine.
  if (!g_engine) g_engine = std::make_unique<TGoogle>(2);
  return *g_engine;
}

void ResetSearchEngineForTesting() {
  std::lock_guard lock(g_engine_lock);
  // References handed out by GetSearchEngine end here.
  g_engine.reset();
}

size_t ParseResultsPages(TMainWindowNetState& state, TWebSearch& engine, std::vector<GoogleResult>& results,
                         std::string& next_page_url, size_t first_page) {
  std::vector<std::string> pages;
  size_t count = 0;
  {
    // Held just for the copy; parsing works on the copies after the lock is released.
    std::lock_guard lock(state.page_lock);
    count = state.page_buffer.size();
    // A `first_page` at or past the end copies nothing and leaves the records as they were.
    if (first_page < count)
      pages.assign(state.page_buffer.begin() + static_cast<ptrdiff_t>(first_page), state.page_buffer.end());
  }
  next_page_url.clear();
  for (const std::string& page : pages) {
    // Parsing an empty page would clear the next-page address found on the page before.
    if (page.empty()) continue;
    engine.ParseResults(page, results, next_page_url);
  }
  return count;
}

}  // namespace j8
