/*
 * Turns a parsed command into an HTTP answer: search and result pages filled from templates, item
 * contents with search hits marked, program files, and documents converted to HTML in worker
 * threads. Dispatch checks the token and picks the handler. A document that needs converting gets
 * a progress page whose image request is parked by Wait. Poll, which must be called repeatedly,
 * starts queued conversions, records finished ones and removes expired ones, and its callbacks let
 * the caller answer the parked requests. The list of conversions is the state shared by Contents,
 * Wait, StaticFile and Poll; worker threads touch only their own entry.
 */
#include "server/server_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/str_utils.h"
#include "server/static_files.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// Files above this are not read into a response.
constexpr std::uintmax_t kMaxServedFileBytes = 64u << 20;

TPageAnswer Answer(THttpResponse r) {
  TPageAnswer a;
  a.Response = std::move(r);
  return a;
}

// The name can come straight from the request, so it is escaped before it goes into the page.
TPageAnswer NotFound(const std::string& name) {
  return Answer(TextResponse(404, "File not found", "File not found: " + HtmlEscape(name)));
}

TPageAnswer InvalidSearch(const std::string& name) {
  return Answer(TextResponse(404, "Invalid search", "Invalid search " + HtmlEscape(name)));
}

TPageAnswer ItemNotFound(int32_t item) {
  return Answer(TextResponse(404, "File not found",
                     "<html><body><p>The requested item (" + std::to_string(item) + ") was not found.</body></html>"));
}

std::string LowerExt(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/readme" has no extension, while
  // "/a.b/x.tar.GZ" gives ".gz", dot included.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string e = path.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Leaves the text unchanged when the marker does not occur.
void ReplaceFirst(std::string& s, const std::string& what, const std::string& with) {
  const size_t p = s.find(what);
  if (p != std::string::npos) s.replace(p, what.size(), with);
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  // The search goes on after the inserted text, so a replacement that contains the marker is not
  // expanded again. The marker must not be empty, or the loop would not end.
  for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += with.size()) s.replace(p, what.size(), with);
}

// Every "<iframe" in any case becomes "<!--", so frames never load.
void DisableFrames(std::string& html) {
  // The bound is computed anew each round because a replacement shortens the page by three bytes.
  // "<IFRAME src=x>" becomes "<!-- src=x>".
  for (size_t p = 0; p + 7 <= html.size(); ++p) {
    if (html[p] != '<') continue;
    std::string w = html.substr(p + 1, 6);
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w == "iframe") html.replace(p, 7, "<!--");
  }
}

// Builds the inside of a JavaScript array, so the items a and b give "a","b" with the quotes; no
// items give an empty text.
std::string Quoted(const std::vector<std::string>& items) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) r += (i ? ",\"" : "\"") + JsEscape(items[i]) + "\"";
  return r;
}

// The bytes of a UTF-8 character starting with `c`.
size_t Utf8Length(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

}  // namespace

// The pointers lead into Columns, so they hold only while this search lives and its columns are
// not changed.
std::vector<const TServerColumn*> TServerSearch::VisibleColumns() const {
  std::vector<const TServerColumn*> v;
  for (const TServerColumn& c : Columns)
    if (c.Visible) v.push_back(&c);
  return v;
}

// Counts visible columns from 0. With columns A, B (hidden) and C, n = 1 means C; a number outside
// the range gives -1.
int32_t TServerSearch::FieldOfVisibleColumn(int n) const {
  const auto v = VisibleColumns();
  return n >= 0 && n < static_cast<int>(v.size()) ? v[static_cast<size_t>(n)]->Field : -1;
}

// The first match counts when two visible columns show the same field; a field that only a hidden
// column shows gives -1.
int TServerSearch::VisibleColumnOfField(int32_t field) const {
  const auto v = VisibleColumns();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i]->Field == field) return static_cast<int>(i);
  return -1;
}

std::string DefaultSearchName(int32_t tab) {
  switch (tab) {
    case 0: return "Files";
    case 2: return "Email";
    case 3: return "Attachments";
    case 6: return "Contacts";
    default: return "";
  }
}

// For content that comes out of the index. A sandbox with no allowances keeps scripts from
// running, and the sources listed limit images to this server and data addresses, so opening a
// mail does not fetch remote pictures. "nosniff" holds the browser to the declared type.
std::vector<std::string> ItemContentHeaders() {
  return {"Content-Security-Policy: sandbox; default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'",
          "X-Content-Type-Options: nosniff"};
}

// Searches a copy of the page with tags blanked and wraps the found byte ranges of the original.
// For "<b>cat</b>" the copy is three spaces, "cat", four spaces; a hit with Start 4, Length 3 and
// both flags becomes the range 3 to 6, and just "cat" is wrapped. Blanking rather than removing
// keeps positions aligned and stops terms from matching tag names or attributes.
std::string MarkHitsInHtml(const std::string& html, IServerResults& results, int32_t field) {
  // The page's text as UTF-16 with every character of a tag blanked, and
  // the byte where each UTF-16 unit starts, so positions map back.
  std::u16string stripped;
  std::vector<size_t> at;
  stripped.reserve(html.size());
  at.reserve(html.size() + 1);
  bool inTag = false;
  for (size_t i = 0; i < html.size();) {
    const unsigned char c = static_cast<unsigned char>(html[i]);
    // A sequence cut off by the end of the page is shortened to the bytes left, so the decoding
    // below does not read past the end.
    size_t n = std::min(Utf8Length(c), html.size() - i);
    char32_t cp = c;
    if (n == 2) cp = ((c & 0x1Fu) << 6) | (html[i + 1] & 0x3Fu);
    else if (n == 3) cp = ((c & 0x0Fu) << 12) | ((html[i + 1] & 0x3Fu) << 6) | (html[i + 2] & 0x3Fu);
    else if (n == 4) cp = ((c & 0x07u) << 18) | ((html[i + 1] & 0x3Fu) << 12) | ((html[i + 2] & 0x3Fu) << 6) | (html[i + 3] & 0x3Fu);
    // The flag is raised before `blank` is taken and lowered after it, so both angle brackets are
    // blanked along with what lies between them.
    if (c == '<') inTag = true;
    const bool blank = inTag;
    if (c == '>') inTag = false;
    // Takes two UTF-16 units, so two entries are stored for the same byte, and two spaces when
    // blanked. U+1F600 gives 0xD83D and 0xDE00. With a single entry, each later hit would be
    // marked one place off.
    if (cp >= 0x10000) {
      at.push_back(i);
      at.push_back(i);
      stripped += blank ? u' ' : static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      stripped += blank ? u' ' : static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      at.push_back(i);
      stripped += blank ? u' ' : static_cast<char16_t>(cp);
    }
    i += n;
  }
  // One entry past the last unit, because a range that ends with the text looks up its end here.
  at.push_back(html.size());

  struct TRange {
    size_t begin, end;
    uint32_t color;
  };
  std::vector<TRange> ranges;
  for (const TServerTermHits& term : results.Hits(field, stripped)) {
    // Start of a hit whose last sub-term has not come yet. A hit with flag 1 at position 3
    // followed by one with flag 2 ending at 12 makes a single range that also covers the words
    // between them; a one-word term carries both flags.
    int64_t open = -1;
    for (const TServerHit& h : term.Hits) {
      const int64_t s = static_cast<int64_t>(h.Start) - 1;
      // Ranges index `at` below, so a hit that reaches outside the text is dropped here. The sum
      // is taken in 64 bits.
      if (s < 0 || h.Length < 0 || s + h.Length > static_cast<int64_t>(stripped.size())) continue;
      if (h.Flags & 1) open = s;
      if ((h.Flags & 2) && open >= 0) {
        ranges.push_back({static_cast<size_t>(open), static_cast<size_t>(s + h.Length), term.ColorRGB});
        open = -1;
      }
    }
  }
  if (ranges.empty()) return html;
  // Stable, so of two terms that hit at the same place the earlier term gives the colour.
  std::stable_sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(html.size() + ranges.size() * 80);
  size_t copied = 0, lastEnd = 0;
  int number = 0;
  bool any = false;
  for (const TRange& r : ranges) {
    // Spans must not cross each other. After a range 3 to 9, one starting at 5 is skipped, while
    // one starting at 9 is kept.
    if (any && r.begin < lastEnd) continue;  // starts inside the previous hit
    any = true;
    lastEnd = r.end;
    const size_t b = at[r.begin], e = at[r.end];
    out.append(html, copied, b - copied);
    ++number;
    char open[128];
    // Anchors are numbered in page order from "_j8_m_000001", starting again with each call. Past
    // 999999 the number is 0, which keeps the name at six digits.
    std::snprintf(open, sizeof open, "<span style=\"background-color:#%.6x\"><a name=\"_j8_m_%.6d\">",
                  r.color & 0xFFFFFFu, number <= 999999 ? number : 0);
    out += open;
    out.append(html, b, e - b);
    out += "</a></span>";
    copied = e;
  }
  out.append(html, copied, std::string::npos);
  return out;
}

// The worker writes into this object, so it must end before the members go; destroying a thread
// that is still joinable would also terminate the program. The flag is set first to shorten the
// wait.
TConversion::~TConversion() {
  Cancel = true;
  if (Worker.joinable()) Worker.join();
}

TServerPages::TServerPages(IServerBackend& backend, TServerPagesSettings settings, TLog log)
    : backend_(backend), settings_(std::move(settings)), log_(std::move(log)) {}

TServerPages::~TServerPages() {
  // All workers are told to stop before any is joined, so they wind down together instead of one
  // after another.
  for (auto& c : conversions_) c->Cancel = true;
  conversions_.clear();
}

std::string TServerPages::ReadTemplate(const std::string& name) {
  // Read again whenever the file changed (an edit shows at the next
  // request); unchanged, the copy read last time serves.
  TTemplate& t = templates_[name];
  const std::string path = settings_.AppDir + "/server/" + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Forgets the cached copy, so a template that comes back is read again even with its old time
    // and size.
    t = TTemplate();
    return std::string();
  }
  // An empty text counts as not read yet, which covers a new cache entry and an earlier read that
  // failed.
  if (t.MTime != st.st_mtim.tv_sec || t.MTimeNs != st.st_mtim.tv_nsec || t.Size != st.st_size || t.Text.empty()) {
    const std::string inside = FileInside(settings_.AppDir + "/server", name);
    std::ifstream in(inside, std::ios::binary);
    t.Text = inside.empty() ? std::string()
                            : std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    t.MTime = st.st_mtim.tv_sec;
    t.MTimeNs = st.st_mtim.tv_nsec;
    t.Size = st.st_size;
  }
  // Returned as a copy: the callers replace markers in their own page and the cached template
  // keeps its markers.
  return t.Text;
}

// Without "search" and "tab" this is "Email". A tab that has no default name gives an empty name,
// which is then looked up like any other.
std::string TServerPages::SearchName(const TCommand& c) {
  return c.Arg("search", DefaultSearchName(c.IntArg("tab", 2)));
}

bool TServerPages::AccountOk(const TCommand& c) const {
  return !settings_.RequireUserName || c.Arg("user") == settings_.UserName;
}

TPageAnswer TServerPages::Dispatch(const TCommand& c, const TDispatchContext& ctx) {
  if (c.Cmd == "j8") {
    // Here the real command stands in the "cmd" argument. A nested "j8" is refused below, so the
    // call to itself goes one level deep at most.
    if (!c.HasArg("cmd")) return Answer(TextResponse(404, "Invalid Request", "Invalid Request"));
    TCommand again = c;
    again.Cmd = c.Arg("cmd");
    if (again.Cmd == "j8") return Answer(TextResponse(404, "Invalid Request", "Invalid Request"));
    return Dispatch(again, ctx);
  }
  // The commands that show data of the index; they are refused before any handler or backend call.
  // "file" and bare file names are left out since program files need no token; StaticFile checks
  // it itself for conversion outputs.
  const bool content = c.Cmd.empty() || c.Cmd == "search" || c.Cmd == "results" || c.Cmd == "contents" ||
                       c.Cmd == "wait";
  if (content && !ctx.TokenOk)
    return Answer(TextResponse(403, "Forbidden",
                       "<html><body><p>This page shows the index only at the address J8 gives: open it from "
                       "J8's Tools menu.</body></html>"));
  if (c.Cmd.empty() || c.Cmd == "search") return SearchPage(c);
  if (c.Cmd == "results") return Results(c);
  if (c.Cmd == "contents") return Contents(c);
  if (c.Cmd == "wait") return Wait(c);
  if (c.Cmd == "file") return StaticFile(c.Arg("name"), ctx);
  // A command not known above is taken as the name of a file.
  return StaticFile(c.Cmd, ctx);
}

TPageAnswer TServerPages::SearchPage(const TCommand& c) {
  std::vector<std::string> names = backend_.SavedSearchNames();
  std::string name = c.Arg("search");
  if (name.empty() && !names.empty()) name = names.front();
  std::optional<TServerSearch> s = backend_.FindSearch(name);
  if (!s) {
    log_("Invalid search " + name);
    return InvalidSearch(name);
  }
  std::string page = ReadTemplate("search_template.htm");
  if (page.empty()) {
    log_("Could not find search_template.htm");
    return Answer(TextResponse(404, "File not found", "Could not find search_template.htm"));
  }
  // Counts visible columns from 1, negative for descending: a descending sort on the third visible
  // column gives -3. It is 0 when the sort field is not visible, and 1 when the search has no
  // sort. Results reads its "sort" argument the same way.
  int sortColumn = 1;
  if (!s->Sort.empty()) {
    const int i = s->VisibleColumnOfField(s->Sort.front().first);
    sortColumn = s->Sort.front().second ? -(i + 1) : i + 1;
  }
  std::vector<std::string> colNames, widths;
  for (const TServerColumn* col : s->VisibleColumns()) {
    colNames.push_back(col->Name);
    widths.push_back(std::to_string(col->Width));
  }
  std::string joinedWidths;
  for (size_t i = 0; i < widths.size(); ++i) joinedWidths += (i ? "," : "") + widths[i];
  // The one marker replaced wherever it occurs. It goes first, before names from saved searches
  // enter the page, so it cannot change text inside them.
  ReplaceAll(page, "<!--%urlPrefix-->", settings_.UrlPrefix);
  ReplaceFirst(page, "<!--%tabName-->", HtmlEscape(s->Name));
  ReplaceFirst(page, "<!--%sortColumn-->", std::to_string(sortColumn));
  ReplaceFirst(page, "<!--%columnNames-->", Quoted(colNames));
  ReplaceFirst(page, "<!--%columnWidths-->", joinedWidths);
  ReplaceFirst(page, "<!--%numColumns-->", std::to_string(colNames.size()));
  ReplaceFirst(page, "<!--%tabNames-->", Quoted(names));
  ReplaceFirst(page, "<!--%numTabs-->", std::to_string(names.size()));
  return Answer(TextResponse(200, "OK", page));
}

// Puts the term for every field first, then the saved column filters, then what was typed per
// column. Contents passes false for `columnTerms`, so an item page is marked with the general term
// alone.
std::vector<TServerTerm> TServerPages::Terms(const TCommand& c, const TServerSearch& s, bool columnTerms) {
  std::vector<TServerTerm> terms;
  const std::string all = UrlDecode(c.Arg("term"), true);
  if (!all.empty()) terms.push_back({all, -1});
  if (!columnTerms) return terms;
  // Goes through hidden columns too, so their saved filters still narrow the search. A column
  // without a field is skipped, as -1 would search every field.
  for (const TServerColumn& col : s.Columns)
    if (!col.Search.empty() && col.Field >= 0) terms.push_back({col.Search, col.Field});
  const int visible = static_cast<int>(s.VisibleColumns().size());
  for (int n = 0; n < visible; ++n) {
    // The number counts visible columns from 0, so "term1" belongs to the second visible one. It
    // is added to that column's saved filter and does not replace it.
    const std::string key = "term" + std::to_string(n);
    if (!c.HasArg(key)) continue;
    const std::string t = UrlDecode(c.Arg(key), true);
    if (!t.empty()) terms.push_back({t, s.FieldOfVisibleColumn(n)});
  }
  return terms;
}

// When this returns nullopt, `refusal` holds the answer to send; otherwise it is untouched. The
// account is checked first, so a refused user does not learn which searches exist.
std::optional<TServerSearch> TServerPages::RequestSearch(const TCommand& c, TPageAnswer& refusal) {
  if (!AccountOk(c)) {
    refusal = Answer(TextResponse(403, "Forbidden", "This account may not search this index."));
    return std::nullopt;
  }
  const std::string name = SearchName(c);
  std::optional<TServerSearch> s = backend_.FindSearch(name);
  if (!s || s->TabId < 0) {
    log_("Invalid search " + name);
    refusal = InvalidSearch(name);
    return std::nullopt;
  }
  return s;
}

TPageAnswer TServerPages::Results(const TCommand& c) {
  const int32_t firstRow = c.IntArg("firstRow", 0);
  if (firstRow < 0)
    return Answer(TextResponse(404, "Invalid Request", "Illegal value for firstRow:  " + std::to_string(firstRow)));
  TPageAnswer refusal;
  std::optional<TServerSearch> s = RequestSearch(c, refusal);
  if (!s) return refusal;
  // A negative count becomes 0, which makes `last` smaller than `firstRow` below, so the total is
  // reported without rows.
  const int32_t count = std::max<int32_t>(0, c.IntArg("count", 15));
  const int32_t sort = c.IntArg("sort", 1);
  const bool desc = sort < 0;
  // A sort of -3 means visible column 2 counted from 0, descending; 0 or a number beyond the
  // columns gives field -1.
  const int32_t sortField = desc ? s->FieldOfVisibleColumn(-sort - 1) : s->FieldOfVisibleColumn(sort - 1);
  std::unique_ptr<IServerResults> r = backend_.Search(*s, Terms(c, *s, true), true, sortField, desc, true);
  const int32_t total = r ? r->Count() : 0;
  std::vector<int32_t> items;
  if (firstRow < total) {
    // With firstRow 30, count 15 and 40 hits, this is min(44, 39) = 39, so ten rows are read. The
    // sum is 64-bit because a large firstRow and count would overflow 32 bits.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(firstRow) + count - 1, total - 1);
    for (int64_t i = firstRow; i <= last; ++i) items.push_back(r->Item(static_cast<int32_t>(i)));
  }
  if (c.Arg("format") == "tab") {
    // The plain form: a line with the total, a line of column names, then one line per item, each
    // ended by a carriage return. Hidden columns are included, unlike in the HTML page.
    std::string body = "1\t" + std::to_string(total) + "\rItem";
    for (const TServerColumn& col : s->Columns) body += "\t" + col.Name;
    body += "\r";
    for (int32_t item : items) {
      body += std::to_string(item);
      for (const TServerColumn& col : s->Columns) body += "\t" + backend_.ColumnText(*s, col.Name, item);
      body += "\r";
    }
    THttpResponse resp = TextResponse(200, "OK", body);
    resp.ContentType = "text/plain; charset=UTF-8";
    return Answer(std::move(resp));
  }
  std::string page = ReadTemplate("results_template.htm");
  if (page.empty()) return Answer(TextResponse(404, "File not found", "Could not find results_template.htm"));
  std::string itemArray, cells;
  for (size_t i = 0; i < items.size(); ++i) itemArray += (i ? "," : "") + std::to_string(items[i]);
  // In JavaScript, new Array(7) makes seven empty slots, not a list holding 7. The extra 0 keeps a
  // lone item number from being taken as a length in such a call.
  if (items.size() == 1) itemArray += ",0";
  const auto visible = s->VisibleColumns();
  for (size_t i = 0; i < items.size(); ++i) {
    cells += "  new Array(";
    for (size_t k = 0; k < visible.size(); ++k) {
      // The order matters: the item's text is escaped first, the hit marks are then added as real
      // markup, and the whole is escaped last for the JavaScript string. Escaping for HTML after
      // marking would show the marks as text.
      std::string text = HtmlEscape(backend_.ColumnText(*s, visible[k]->Name, items[i]));
      if (r) text = MarkHitsInHtml(text, *r, visible[k]->Field);
      cells += (k ? ",\"" : "\"") + JsEscape(text) + "\"";
    }
    cells += i + 1 < items.size() ? "),\r\n" : ")";
  }
  ReplaceFirst(page, "<!--%seqNum-->", std::to_string(c.IntArg("seq", 0)));
  ReplaceFirst(page, "<!--%totRows-->", std::to_string(total));
  ReplaceFirst(page, "<!--%itemArray-->", itemArray);
  // Goes in last, so no later replacement searches through the items' own text.
  ReplaceFirst(page, "<!--%cellContents-->", cells);
  return Answer(TextResponse(200, "OK", page));
}

// `results` marks hits in the body when not null. `conditional` sends the file's time and allows a
// 304; it is off where the body depends on the search terms. `itemContent` adds the headers for
// content of the index.
TPageAnswer TServerPages::SendFile(const std::string& path, IServerResults* results, bool conditional,
                                   std::time_t ims, bool itemContent) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NotFound(FileNamePart(path));
  const bool ourPage = !itemContent;
  THttpResponse resp = TextResponse(200, "OK", "");
  // Pages of the program (and its conversions) are UTF-8; a file of the
  // index is sent as it is, its own markup telling its encoding.
  resp.ContentType = MimeTypeOf(path, ourPage ? "UTF-8" : "");
  if (itemContent) resp.Extra = ItemContentHeaders();
  if (conditional) {
    resp.Modified = st.st_mtime;
    // An `ims` of 0 means the request named no time. Both sides are whole seconds, and equal times
    // count as unchanged.
    if (ims != 0 && st.st_mtime <= ims) {
      THttpResponse nm = TextResponse(304, "Not Modified", "");
      nm.ContentType = "text/html; charset=UTF-8";
      return Answer(std::move(nm));
    }
  }
  // Tested on the size before anything is read, so a huge file does not fill the memory. A file of
  // exactly 64 MiB still goes out.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxServedFileBytes)
    return Answer(TextResponse(404, "File not found", "File too large: " + HtmlEscape(FileNamePart(path))));
  std::ifstream in(path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened also reads as empty, so both cases give the same answer.
  if (body.empty()) return NotFound(FileNamePart(path));
  if (results) body = MarkHitsInHtml(body, *results, -1);
  resp.Body = std::move(body);
  log_("Sent file " + path);
  return Answer(std::move(resp));
}

// Looks in the server folder first, then among live conversions, then for a GIF in the program
// folder; the first place that has the file answers. A name that CleanFileName rejects is not
// looked up at all.
TPageAnswer TServerPages::StaticFile(const std::string& name, const TDispatchContext& ctx) {
  std::optional<std::string> clean = CleanFileName(name);
  if (!clean) return NotFound(name);
  std::string path = FileInside(settings_.AppDir + "/server", *clean);
  if (!path.empty()) return SendFile(path, nullptr, true, ctx.IfModifiedSince, false);
  // The outputs of live conversions, and nothing else of the temp folder.
  const std::string folder = clean->substr(0, clean->find('/'));
  // The name must have the form "s3/out.html" with "s3" the folder of a conversion still in the
  // list; once Poll has expired it, the name is no longer found.
  const bool live = clean->find('/') != std::string::npos &&
                    std::any_of(conversions_.begin(), conversions_.end(),
                                [&](const auto& conv) { return conv->Folder == folder; });
  if (live) {
    // The output holds text of an indexed document, so the token is needed here although Dispatch
    // lets file names through without it.
    if (!ctx.TokenOk) return Answer(TextResponse(403, "Forbidden", "Forbidden"));
    path = FileInside(settings_.TempFolder, *clean);
    if (!path.empty()) return SendFile(path, nullptr, true, ctx.IfModifiedSince, false);
  }
  if (LowerExt(*clean) == ".gif") {
    path = FileInside(settings_.AppDir, *clean);
    if (!path.empty()) return SendFile(path, nullptr, true, ctx.IfModifiedSince, false);
  }
  return NotFound(name);
}

std::shared_ptr<TConversion> TServerPages::FindConversion(const std::string& search, int32_t item) const {
  for (const auto& c : conversions_)
    if (c->SearchName == search && c->Item == item) return c;
  return nullptr;
}

// The page shows an image whose address is the "wait" command. That request stays open until the
// conversion ends; the image then loads and its onload goes back to this page's own address, where
// Contents finds the result. The search name and item in the image address must be the ones the
// conversion is stored under.
TPageAnswer TServerPages::ProgressPage(const TCommand& c, const std::string& search, int32_t item) {
  static std::mt19937 rng{std::random_device{}()};
  std::string reload = UrlEncodeForPage(c.Path + "&x=x", true);
  if (c.HasArg("frag")) reload += "#" + UrlEncodeForPage(c.Arg("frag"), false);
  // Makes the wait address differ from page to page, so a browser is unlikely to answer it from
  // its cache, which would reload the page too early.
  const int unique = std::uniform_int_distribution<int>(0, 999999)(rng);
  std::string body = "<html><body><p>Document conversion in progress, please wait...<p><img onload=\"location.href='" +
                     reload + "'\" src=\"" + UrlEncodeForPage(settings_.UrlPrefix, false) +
                     "?cmd=wait&search=" + UrlEncodeForPage(search, false) + "&item=" + std::to_string(item) +
                     "&unique=" + std::to_string(unique) + "\"></body></html>";
  return Answer(TextResponse(200, "Conversion in progress", body));
}

void TServerPages::StartWorker(TConversion& conv) {
  // Set on the calling thread before the worker exists, so Poll does not start the same conversion
  // twice.
  conv.Started = true;
  // The thread holds a plain reference to the conversion, so whoever lets go of the conversion
  // must join the thread first; Poll and the destructor do.
  conv.Worker = std::thread([this, &conv] {
    TServerConversionText t = backend_.ConvertToText(conv.Source, conv.Cancel);
    int code = t.Error;
    if (code == 0 && !conv.Cancel) {
      std::ofstream out(conv.Output, std::ios::binary | std::ios::trunc);
      out << "<html><head><meta charset=\"utf-8\"><title>" << HtmlEscape(FileNamePart(conv.Source))
          << "</title></head><body><pre style=\"white-space:pre-wrap\">" << HtmlEscape(t.Text)
          << "</pre></body></html>";
      // Closed before the test, because a full disk may show only when the last bytes are flushed.
      out.close();
      if (!out) code = 1;
    } else if (code == 0) {
      // Text came back but the conversion was cancelled: no output was written, so it must not
      // count as a success.
      code = 1;
    }
    // The code is stored before Done, because Poll reads it as soon as it sees Done.
    conv.ExitCode = code;
    conv.Done = true;
  });
}

TPageAnswer TServerPages::Convert(const TCommand& c, const TServerSearch& s, const std::string& source, int kind) {
  // Numbers the conversions of this object from its initial value upward, so two live conversions
  // do not share a folder.
  const int n = ++counter_;
  auto conv = std::make_shared<TConversion>();
  conv->SearchName = s.Name;
  conv->Item = c.IntArg("item", 0);
  conv->Folder = "s" + std::to_string(n);
  conv->Source = source;
  conv->Number = n;
  conv->Start = Now();
  const std::string dir = settings_.TempFolder + (settings_.TempFolder.empty() || settings_.TempFolder.back() == '/' ? "" : "/") + conv->Folder;
  conv->Output = dir + "/out.html";
  log_("Starting export process for " + source + "(tab:" + std::to_string(kind) + " item:" +
       std::to_string(conv->Item) + " handle:" + std::to_string(n) + ")");
  std::error_code ec;
  // A folder of the same name may be left from an earlier run, as the numbers repeat;
  // create_directory returns false for an existing folder and the conversion would be refused.
  fs::remove_all(dir, ec);
  if (settings_.TempFolder.empty() || !fs::create_directory(dir, ec))
    return Answer(TextResponse(200, "Conversion failure", "Unable to convert file for display: " + HtmlEscape(source)));
  // Other accounts of the machine get no access to the converted text.
  fs::permissions(dir, fs::perms::owner_all, ec);
  size_t running = 0;
  for (const auto& x : conversions_) running += x->Started && !x->Done;
  // At the limit the conversion is only queued, and Poll starts it when a place is free. The
  // browser gets the same progress page either way.
  if (running < settings_.MaxRunningConversions) StartWorker(*conv);
  conversions_.push_back(conv);
  return ProgressPage(c, s.Name, conv->Item);
}

TPageAnswer TServerPages::Contents(const TCommand& c) {
  TPageAnswer refusal;
  std::optional<TServerSearch> s = RequestSearch(c, refusal);
  if (!s) return refusal;
  const int32_t item = c.IntArg("item", 0);
  // Only binds the terms, without running the search, so that hits can be marked in whatever page
  // is sent below.
  std::unique_ptr<IServerResults> terms = backend_.Search(*s, Terms(c, *s, false), false, -1, false, false);
  if (std::shared_ptr<TConversion> conv = FindConversion(s->Name, item)) {
    // Recorded stays set until Poll has seen the worker end, so a result is not sent while it may
    // still be written. After that the same conversion serves repeated requests until it expires,
    // marked with the terms of each request; a failed one keeps giving the failure text.
    if (conv->Recorded) return ProgressPage(c, s->Name, item);
    if (conv->ExitCode != 0)
      return Answer(TextResponse(200, "OK", "<html><body><p><p>Sorry, this file could not be converted for display.</body></html>"));
    return SendFile(conv->Output, terms.get(), false, 0, false);
  }
  if (!backend_.IsValid(s->DbId, item)) return ItemNotFound(item);
  const int kind = backend_.ItemKind(*s, item);
  if (kind == 0 || kind == 3) {
    bool temporary = false;
    const std::string path = backend_.ItemFile(kind, item, temporary);
    std::error_code ec;
    if (!path.empty() && fs::is_directory(path, ec))
      return Answer(TextResponse(200, "OK", "<html><body><p>" + HtmlEscape(path) + " is a directory</body></html>"));
    if (path.empty() || !fs::is_regular_file(path, ec)) return NotFound(path.empty() ? std::to_string(item) : FileNamePart(path));
    const std::string ext = LowerExt(FileNamePart(path));
    TPageAnswer a;
    // A file without an extension is shown as HTML too.
    if (ext == ".htm" || ext == ".html" || ext.empty()) {
      a = SendFile(path, terms.get(), false, 0, true);
    } else if (ext == ".jpg" || ext == ".gif" || ext == ".png") {
      // With a time of 0 the answer carries the file's date but is not turned into a 304.
      a = SendFile(path, nullptr, true, 0, true);
    } else if (ext == ".mp3" || ext == ".wma" || ext == ".wav") {
      a = Answer(TextResponse(200, "OK", "<html><body><p>" + HtmlEscape(path) +
                                     "<p>This is an audio file.  It cannot be displayed.</body></html>"));
    } else {
      a = Convert(c, *s, path, kind);
      // The last entry has this source only if Convert accepted the file; its worker still has to
      // read the copy, so it must not be deleted below. If Convert gave up early, the copy is
      // removed here.
      if (temporary && !conversions_.empty() && conversions_.back()->Source == path) temporary = false;
    }
    if (temporary) fs::remove(path, ec);
    return a;
  }
  if (kind == 2 || (kind >= 6 && kind <= 10)) {
    // Opens the item on the desktop in place of showing it; the body is just "1" or "0" for the
    // calling script.
    if (c.Arg("launch") == "1") return Answer(TextResponse(200, "OK", backend_.LaunchItem(kind, item) ? "1" : "0"));
    std::string html = backend_.PreviewHtml(kind, item);
    if (html.empty()) return ItemNotFound(item);
    // Comes before the marking, since it shortens the page and hit positions refer to the page as
    // it is sent.
    DisableFrames(html);
    if (terms) html = MarkHitsInHtml(html, *terms, -1);
    THttpResponse resp = TextResponse(200, "OK", html);
    resp.Extra = ItemContentHeaders();
    return Answer(std::move(resp));
  }
  // Kinds not handled above are table rows, which have a template page of their own or none.
  std::string html = backend_.TableRowHtml(*s, item);
  if (html.empty()) return ItemNotFound(item);
  if (terms) html = MarkHitsInHtml(html, *terms, -1);
  THttpResponse resp = TextResponse(200, "OK", html);
  resp.Extra = ItemContentHeaders();
  return Answer(std::move(resp));
}

TPageAnswer TServerPages::Wait(const TCommand& c) {
  std::shared_ptr<TConversion> conv = FindConversion(SearchName(c), c.IntArg("item", 0));
  if (!conv) return Answer(TextResponse(404, "File not found", "No conversion is waited for."));
  TPageAnswer a;
  // The answer stays open and the caller holds the connection. A conversion that has already ended
  // is parked too; the next Poll reports it, since `done` is called again for finished
  // conversions.
  a.Kind = TPageAnswer::Park;
  // Shares ownership, so the object lives on for the parked request even after Poll takes it off
  // the list.
  a.Conversion = conv;
  return a;
}

// The body must be a real image, because the progress page goes on only when its image loads.
THttpResponse TServerPages::WaitDoneResponse() {
  const std::string path = FileInside(settings_.AppDir + "/server", "dotclear.png");
  TPageAnswer a = path.empty() ? NotFound("dotclear.png") : SendFile(path, nullptr, false, 0, false);
  return a.Response;
}

// Works in fixed steps: finished conversions are recorded, which frees their places, queued ones
// start in those places, `done` is called, and old ones are removed. A place freed in the first
// step is used in the same call.
void TServerPages::Poll(const std::function<void(const TConversion&)>& done,
                        const std::function<void(const TConversion&)>& expired) {
  size_t running = 0;
  for (const auto& c : conversions_) {
    if (c->Recorded && c->Started && c->Done) {
      log_("Export process " + std::to_string(c->Number) + " completed.  Exit code: " + std::to_string(c->ExitCode));
      // Cleared once per conversion, so the end is logged once. The join is short, as the worker
      // has nothing left to do after setting Done.
      c->Recorded = false;
      if (c->Worker.joinable()) c->Worker.join();
    }
    running += c->Started && !c->Done;
  }
  // Goes in list order, so the oldest request starts first. With a limit of 2, one running and
  // three queued, one starts now.
  for (const auto& c : conversions_)
    if (!c->Started && running < settings_.MaxRunningConversions) {
      StartWorker(*c);
      ++running;
    }
  // Called at every Poll for each finished conversion still listed, not once, so the callback must
  // accept repeats.
  for (const auto& c : conversions_)
    if (!c->Recorded && done) done(*c);
  const auto now = Now();
  // Runs backward so that erasing an entry does not shift those still to be visited.
  for (size_t i = conversions_.size(); i-- > 0;) {
    // This copy keeps the object alive after it leaves the list, for the callback, the join and
    // the folder's path.
    std::shared_ptr<TConversion> c = conversions_[i];
    // The age counts from the request, not from the end of the work, so a conversion that is still
    // queued or running expires as well.
    if (now - c->Start <= settings_.ConversionLifetime) continue;
    conversions_.erase(conversions_.begin() + static_cast<std::ptrdiff_t>(i));
    c->Cancel = true;
    if (expired) expired(*c);
    // Waits for a running worker to notice the cancel flag, which holds up the calling thread. The
    // folder is deleted only afterwards, so the worker is no longer writing into it.
    if (c->Worker.joinable()) c->Worker.join();
    std::error_code ec;
    fs::remove_all(fs::path(c->Output).parent_path(), ec);
  }
}

}  // namespace j8
