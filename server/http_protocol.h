#pragma once
// The HTTP/1.1 side of the server mode, without sockets: framing a request
// out of the bytes a connection received, its request line and the few
// header fields the server reads, the command a target names (TCommand),
// the response bytes, HTTP dates, and the escapes used when values go into
// pages.
//
// Thread: any (no shared state).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace j8 {

// Requests are framed at the blank line that ends the header; a header that
// does not end within this many bytes is refused.
inline constexpr size_t kMaxRequestHeaderBytes = 16 * 1024;

enum class TFrameResult { Incomplete, Complete, TooLarge };

// Looks for the end of the first request in `buffer` (CR LF CR LF; a bare
// LF LF is taken as well). Complete: `length` is the header's length, the
// blank line included.
TFrameResult FrameRequest(std::string_view buffer, size_t& length);

// One request's line and header fields.
struct THttpRequest {
  std::string Method;   // as sent ("GET")
  std::string Target;   // the raw target, starting with "/"
  std::string Version;  // "HTTP/1.1"
  // Field names lower-cased, values with outer blanks trimmed, in order.
  std::vector<std::pair<std::string, std::string>> Fields;
  // The first value of a field (name lower case); empty when missing.
  std::string Field(std::string_view lowerName) const;
  bool HasField(std::string_view lowerName) const;
  // The connection stays open after the answer: HTTP/1.1 unless it says
  // "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
  bool KeepAlive() const;
  // The value of cookie `name` in the Cookie fields; empty when none.
  std::string Cookie(std::string_view name) const;
};

// Parses a framed header. False for a request line that is not three parts
// or a field line without a colon.
bool ParseRequestHead(std::string_view head, THttpRequest& request);

// One command of the server: Path, the whole (decoded) target; Cmd, the
// part before the first "?"; Args, (name, value) pairs in request order.
struct TCommand {
  std::string Path;
  std::string Cmd;
  std::vector<std::pair<std::string, std::string>> Args;

  // The first argument of exactly that name; `def` when none.
  std::string Arg(std::string_view name, const std::string& def = std::string()) const;
  bool HasArg(std::string_view name) const;
  // The argument as a 32-bit integer; `def` when missing or not a number.
  int32_t IntArg(std::string_view name, int32_t def) const;
};

// Splits a decoded target (without its leading "/"): one argument per "="
// of the query; a name runs to the next "=", a value to the next "&" or the
// end; arguments left once the text has run out are empty.
TCommand ParseCommand(const std::string& target);

// HTTP dates: the RFC 1123 form in English and UTC ("Sun, 06 Nov 1994
// 08:49:37 GMT").
std::string FormatHttpDate(std::time_t t);
// Reads the RFC 1123 form, the RFC 850 form (a two-digit year is 19xx) and
// the asctime form; the weekday and the zone are skipped. nullopt when the
// text is none of them.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// "&" "&amp;", "<" "&lt;", ">" "&gt;", '"' "&quot;", "'" "&#39;", CR
// removed: a text safe in HTML content and in quoted attributes.
std::string HtmlEscape(std::string_view text);
// A text for a double-quoted JavaScript string inside a page's script:
// "\" doubled, '"' and "'" after a backslash, CR and LF as \r and \n, and
// "</" as "<\/" so that the string never closes its script element.
std::string JsEscape(std::string_view text);
// Percent-encodes every byte but letters, digits and "-_.~"; with
// `keepUrlMarks` also "/?=&" stay, for a whole decoded address whose
// separators are to be kept (a "%" in it is encoded, so the address decodes
// back to the same text).
std::string UrlEncodeForPage(std::string_view text, bool keepUrlMarks);

// The response text: status line; "Last-Modified" when `modified` is not 0,
// else "Cache-Control: no-cache"; "Server"; "Content-Type"; "Content-Length";
// the extra lines (each without its CR LF); a blank line; the body.
struct THttpResponse {
  int Status = 200;
  std::string Reason = "OK";
  std::time_t Modified = 0;
  std::string ContentType = "text/html; charset=UTF-8";
  std::string Body;
  std::vector<std::string> Extra;
};
std::string BuildResponse(const THttpResponse& response, const std::string& serverName);
// A "text/html; charset=UTF-8" response with that status, reason and body.
THttpResponse TextResponse(int status, const std::string& reason, const std::string& body);

// The MIME type of a file by its lower-cased extension: ".jpg" and ".jpeg"
// image/jpeg, ".gif" image/gif, ".png" image/png, ".css" text/css, ".js"
// application/x-javascript, anything else text/html. Text types carry
// `charset` when given ("UTF-8"), pictures never.
std::string MimeTypeOf(const std::string& path, const std::string& charset);

// The target with the value of every "token" argument replaced by "*", for
// the log (the token is a secret).
std::string RedactToken(const std::string& target);

}  // namespace j8
