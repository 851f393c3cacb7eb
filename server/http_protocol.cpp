/*
 * Turns the bytes of an HTTP request into a command with arguments, and a response back into
 * bytes, without touching a socket. On the way in, framing finds where the head ends, parsing
 * splits it into request line and fields, and the target is then split into command and arguments.
 * On the way out, text is escaped for the place it will stand in, and the response is written as
 * one string. No state is kept between calls, and malformed heads and dates are reported through
 * the return value.
 */
#include "server/http_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace j8 {
namespace {

// The cast matters: tolower is undefined for a negative char, which bytes above 127 are where char
// is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

// Returns a view into the caller's text, which must outlive it. A "\r" is cut only at the end,
// where splitting at "\n" leaves it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Sunday and January come first because tm_wday and tm_mon, which index these tables, count from 0
// there.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives 0 to 11, ignoring case, or -1 for an unknown name, which MakeUtc then refuses.
int MonthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (m.size() == 3 && Lower(m[0]) == Lower(kMonths[i][0]) && Lower(m[1]) == Lower(kMonths[i][1]) &&
        Lower(m[2]) == Lower(kMonths[i][2]))
      return i;
  return -1;
}

// The whole text must be the number. On "12x" it returns false although out has already become 12,
// so out counts only after true.
bool ReadInt(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// "hh:mm:ss".
bool ReadTime(std::string_view s, int& h, int& m, int& sec) {
  // Takes exactly eight characters, so "8:49:37" without its leading zero is refused. Second 60 is
  // let through for a leap second.
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  return ReadInt(s.substr(0, 2), h) && ReadInt(s.substr(3, 2), m) && ReadInt(s.substr(6, 2), sec) && h < 24 &&
         m < 60 && sec < 61;
}

// Splits at blanks and at one further character; callers pass '\0' when they need no other. Runs
// of separators make no empty parts, so "Nov  6" gives two. The parts are views into s.
std::vector<std::string_view> SplitBlanks(std::string_view s, char extra) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == extra)) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != extra) ++j;
    if (j > i) parts.push_back(s.substr(i, j - i));
    i = j;
  }
  return parts;
}

// The month counts from 0, and -1 from MonthIndex ends here. Day 31 passes for every month, and
// timegm rolls it over, so 31 April becomes 1 May.
std::optional<std::time_t> MakeUtc(int year, int month, int day, int h, int m, int s) {
  if (month < 0 || day < 1 || day > 31 || year < 1900) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // Unlike mktime, timegm reads the fields as UTC, whatever the machine's time zone.
  return timegm(&tm);
}

}  // namespace

// Looks for a line end followed directly by another, with or without "\r". The length includes the
// blank line: "GET / HTTP/1.0\r\n\r\n" has its first "\n" at 15 and gives 18. It is set only for
// Complete, and each call scans from the start, so the buffer may simply grow between calls.
TFrameResult FrameRequest(std::string_view buffer, size_t& length) {
  const size_t limit = std::min(buffer.size(), kMaxRequestHeaderBytes);
  for (size_t i = 0; i < limit; ++i) {
    if (buffer[i] != '\n') continue;
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
      length = i + 2;
      return TFrameResult::Complete;
    }
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
      length = i + 3;
      return TFrameResult::Complete;
    }
  }
  // Reached only when no blank line was found. A buffer still below the limit may yet be completed
  // by more bytes.
  return buffer.size() >= kMaxRequestHeaderBytes ? TFrameResult::TooLarge : TFrameResult::Incomplete;
}

// Names are stored in lower case, so lowerName must be too. The first of several equal fields
// wins. An empty result can also mean an empty value; HasField tells the two apart.
std::string THttpRequest::Field(std::string_view lowerName) const {
  for (const auto& [n, v] : Fields)
    if (n == lowerName) return v;
  return std::string();
}

bool THttpRequest::HasField(std::string_view lowerName) const {
  return std::any_of(Fields.begin(), Fields.end(), [&](const auto& f) { return f.first == lowerName; });
}

// HTTP/1.1 keeps the connection unless told to close it; any other version closes it unless
// keep-alive is asked for.
bool THttpRequest::KeepAlive() const {
  std::string c = ToLower(Field("connection"));
  if (Version == "HTTP/1.1") return c.find("close") == std::string::npos;
  return c.find("keep-alive") != std::string::npos;
}

// Goes through every cookie field, as there may be several, and compares names with their case.
std::string THttpRequest::Cookie(std::string_view name) const {
  for (const auto& [n, v] : Fields) {
    if (n != "cookie") continue;
    std::string_view rest(v);
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      // Only the first "=" splits the pair, so "id=x=y" gives "x=y" for id. Pairs without "=" are
      // passed over.
      if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name)
        return std::string(Trim(pair.substr(eq + 1)));
    }
  }
  return std::string();
}

// Clears r first, but on false it may hold the parts read so far, so use it only after true.
bool ParseRequestHead(std::string_view head, THttpRequest& r) {
  r = THttpRequest();
  size_t eol = head.find('\n');
  if (eol == std::string_view::npos) return false;
  std::string_view line = Trim(head.substr(0, eol));
  std::vector<std::string_view> parts = SplitBlanks(line, '\0');
  // Exactly method, target and version; a request line with no version is refused.
  if (parts.size() != 3) return false;
  r.Method = parts[0];
  r.Target = parts[1];
  r.Version = parts[2];
  std::string_view rest = head.substr(eol + 1);
  while (!rest.empty()) {
    eol = rest.find('\n');
    std::string_view l = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) break;
    size_t colon = l.find(':');
    // One line without a colon, or with nothing before it, refuses the whole head.
    if (colon == std::string_view::npos || colon == 0) return false;
    // Splits at the first colon, so "Host: a:80" keeps "a:80" as its value.
    r.Fields.emplace_back(ToLower(l.substr(0, colon)), std::string(Trim(l.substr(colon + 1))));
  }
  return true;
}

std::string TCommand::Arg(std::string_view name, const std::string& def) const {
  for (const auto& [n, v] : Args)
    if (n == name) return v;
  return def;
}

bool TCommand::HasArg(std::string_view name) const {
  return std::any_of(Args.begin(), Args.end(), [&](const auto& a) { return a.first == name; });
}

// Falls back to def for anything but a whole number that fits: missing, empty, "12x" or too large.
// The "+" is stepped over by hand because from_chars does not take one.
int32_t TCommand::IntArg(std::string_view name, int32_t def) const {
  if (!HasArg(name)) return def;
  std::string v = Arg(name);
  int32_t out = 0;
  const char* b = v.data();
  if (!v.empty() && v[0] == '+') ++b;
  auto [p, ec] = std::from_chars(b, v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size() && !v.empty() ? out : def;
}

// Splits the target without decoding it, so percent signs stay in names and values.
// "/find?a=1&b=2" gives the command "/find" and two arguments.
TCommand ParseCommand(const std::string& target) {
  TCommand c;
  c.Path = target;
  size_t q = target.find('?');
  c.Cmd = target.substr(0, q);
  if (q == std::string::npos) return c;
  std::string_view query(target);
  query.remove_prefix(q + 1);
  // The number of "=" signs sets the number of arguments, including those inside values. "a=b=c"
  // counts two: a with "b=c", then an empty argument.
  const size_t count = static_cast<size_t>(std::count(query.begin(), query.end(), '='));
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= query.size()) {
      c.Args.emplace_back();
      continue;
    }
    size_t eq = query.find('=', pos);
    std::string name(query.substr(pos, eq - pos));
    size_t vstart = eq + 1;
    size_t amp = query.find('&', vstart);
    std::string value(query.substr(vstart, amp == std::string_view::npos ? std::string_view::npos : amp - vstart));
    c.Args.emplace_back(std::move(name), std::move(value));
    pos = amp == std::string_view::npos ? query.size() : amp + 1;
  }
  return c;
}

// Uses the tables above and not strftime, whose day and month names follow the locale. Time 0
// gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string FormatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// A comma tells the first two forms from asctime. The weekday is not compared with the date, and a
// zone after the time is not read. Unreadable text gives an empty optional.
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  text = Trim(text);
  // The weekday goes first in every form: "Sun," "Sunday," or "Sun ".
  size_t comma = text.find(',');
  std::vector<std::string_view> p;
  if (comma != std::string_view::npos) {
    std::string_view rest = text.substr(comma + 1);
    p = SplitBlanks(rest, '\0');
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    // The hyphenated form fails here, as "06-Nov-94" is not a whole number, and goes on to the
    // next test.
    if (p.size() >= 4 && ReadInt(p[0], day) && ReadInt(p[2], year) && ReadTime(p[3], h, m, s)) {
      // RFC 1123: "06 Nov 1994 08:49:37 GMT".
      if (p[1].size() == 3 && p[2].size() == 4) return MakeUtc(year, MonthIndex(p[1]), day, h, m, s);
      return std::nullopt;
    }
    // RFC 850: "06-Nov-94 08:49:37 GMT".
    if (p.size() >= 2) {
      std::vector<std::string_view> d = SplitBlanks(p[0], '-');
      // A two-digit year counts from 1900, so 94 becomes 1994.
      if (d.size() == 3 && ReadInt(d[0], day) && d[2].size() == 2 && ReadInt(d[2], year) &&
          ReadTime(p[1], h, m, s))
        return MakeUtc(1900 + year, MonthIndex(d[1]), day, h, m, s);
    }
    return std::nullopt;
  }
  // asctime: "Sun Nov  6 08:49:37 1994".
  p = SplitBlanks(text, '\0');
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // The double blank before a one-digit day makes no part of its own, so the count is still five.
  if (p.size() == 5 && ReadInt(p[2], day) && ReadTime(p[3], h, m, s) && ReadInt(p[4], year))
    return MakeUtc(year, MonthIndex(p[1]), day, h, m, s);
  return std::nullopt;
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
// Calling it twice on a text would do so. A "\r" is dropped.
std::string HtmlEscape(std::string_view text) {
  if (text.find_first_of("&<>\"'\r") == std::string_view::npos) return std::string(text);
  std::string r;
  r.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      case '\r': break;
      default: r += c;
    }
  }
  return r;
}

// Makes text fit inside a quoted script string, with either kind of quote.
std::string JsEscape(std::string_view text) {
  if (text.find_first_of("\\\"'\r\n<") == std::string_view::npos) return std::string(text);
  std::string r;
  r.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\'': r += "\\'"; break;
      case '\r': r += "\\r"; break;
      case '\n': r += "\\n"; break;
      case '<':
        // In a page, "</script>" ends the script even inside a string. "<\/" hides it from the
        // HTML parser, and the script still reads it as "</".
        if (i + 1 < text.size() && text[i + 1] == '/') {
          r += "<\\/";
          ++i;
        } else {
          r += '<';
        }
        break;
      default: r += c;
    }
  }
  return r;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". With keepUrlMarks the characters that give
// a URL its structure stay, for text that is already a whole address.
std::string UrlEncodeForPage(std::string_view text, bool keepUrlMarks) {
  static const char* kHex = "0123456789ABCDEF";
  std::string r;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
                       (keepUrlMarks && (c == '/' || c == '?' || c == '=' || c == '&'));
    if (plain) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return r;
}

std::string BuildResponse(const THttpResponse& resp, const std::string& serverName) {
  std::string r;
  r.reserve(resp.Body.size() + 256);
  r += "HTTP/1.1 " + std::to_string(resp.Status) + " " + resp.Reason + "\r\n";
  // Modified 0 means that no date is known. A response carries either its date or the order not to
  // cache it, never both.
  if (resp.Modified != 0) r += "Last-Modified: " + FormatHttpDate(resp.Modified) + "\r\n";
  else r += "Cache-Control: no-cache\r\n";
  r += "Server: " + serverName + "\r\n";
  r += "Content-Type: " + resp.ContentType + "\r\n";
  // Counts the bytes of the body, which is how a client on a kept connection knows where the
  // response ends.
  r += "Content-Length: " + std::to_string(resp.Body.size()) + "\r\n";
  // Extra lines are written as they stand and get their line end here, so they must not bring
  // their own.
  for (const std::string& e : resp.Extra) r += e + "\r\n";
  r += "\r\n";
  r += resp.Body;
  return r;
}

THttpResponse TextResponse(int status, const std::string& reason, const std::string& body) {
  THttpResponse r;
  r.Status = status;
  r.Reason = reason;
  r.Body = body;
  return r;
}

std::string MimeTypeOf(const std::string& path, const std::string& charset) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/page" has no extension and is served as
  // text/html.
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                        ? std::string()
                        : ToLower(path.substr(dot));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".png") return "image/png";
  std::string type = ext == ".css" ? "text/css" : ext == ".js" ? "application/x-javascript" : "text/html";
  // Only text types get here, so images never carry a charset.
  return charset.empty() ? type : type + "; charset=" + charset;
}

// Hides token values in a target: "/x?token=abc&n=1" becomes "/x?token=*&n=1". An empty value also
// becomes "*".
std::string RedactToken(const std::string& target) {
  std::string r = target;
  for (size_t pos = 0; (pos = r.find("token=", pos)) != std::string::npos;) {
    // The name must begin the target or follow "?" or "&", so "mytoken=5" is left as it is.
    const bool atStart = pos == 0 || r[pos - 1] == '?' || r[pos - 1] == '&';
    // Steps over the 6 characters of "token=", so the search goes on behind this match and the
    // loop ends.
    pos += 6;
    if (!atStart) continue;
    size_t end = r.find('&', pos);
    r.replace(pos, (end == std::string::npos ? r.size() : end) - pos, "*");
  }
  return r;
}

}  // namespace j8
