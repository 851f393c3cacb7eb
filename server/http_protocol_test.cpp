/*
 * Checks the HTTP helpers on literal bytes, without a socket: a request is framed, its head
 * parsed, its target split into a command, and a response turned back into text. Dates, MIME types
 * and page escapes are compared with their exact output in the same way. The cases also pin what
 * malformed input gives, such as false, nullopt or the caller's default. The last test covers
 * CleanFileName, which comes from the static file code. No test depends on another.
 */
#include "server/http_protocol.h"

#include <gtest/gtest.h>

#include "base/str_utils.h"
#include "server/static_files.h"

namespace j8 {
namespace {

TEST(HttpFraming, RequestsEndAtTheBlankLineAndLongHeadersAreRefused) {
  size_t len = 0;
  EXPECT_EQ(FrameRequest("GET / HTTP/1.1\r\nHost: x", len), TFrameResult::Incomplete);
  // Two requests sent back to back: the length must cover the first alone, because the server
  // erases that many bytes and frames the rest as the next request.
  const std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
  ASSERT_EQ(FrameRequest(two, len), TFrameResult::Complete);
  EXPECT_EQ(two.substr(0, len), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(FrameRequest("GET / HTTP/1.0\n\n", len), TFrameResult::Complete);
  // The request line has 14 characters and the two LF bytes bring it to 16, so the blank line is
  // part of the length.
  EXPECT_EQ(len, 16u);
  // A header that runs past 16 KiB is refused as soon as that much is in.
  std::string big = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHeaderBytes, 'a');
  EXPECT_EQ(FrameRequest(big, len), TFrameResult::TooLarge);
  // The end found inside the cap wins over what follows.
  std::string fits = "GET / HTTP/1.1\r\n\r\n" + std::string(kMaxRequestHeaderBytes, 'b');
  EXPECT_EQ(FrameRequest(fits, len), TFrameResult::Complete);
}

TEST(HttpFraming, RequestLineFieldsCookiesAndKeepAlive) {
  THttpRequest r;
  ASSERT_TRUE(ParseRequestHead(
      "GET /results?search=Files HTTP/1.1\r\nHost:  127.0.0.1:8118 \r\nCookie: a=1; j8token=abc ; b=2\r\n"
      "Connection: close\r\n\r\n",
      r));
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Target, "/results?search=Files");
  EXPECT_EQ(r.Field("host"), "127.0.0.1:8118");
  EXPECT_EQ(r.Cookie("j8token"), "abc");
  // A cookie name has to match whole; "j8" is only the start of "j8token" and must find nothing.
  EXPECT_EQ(r.Cookie("j8"), "");
  EXPECT_FALSE(r.KeepAlive());
  // The same object is parsed into again, so the "Connection: close" of the first request must not
  // survive, or KeepAlive would still be false.
  ASSERT_TRUE(ParseRequestHead("GET / HTTP/1.1\r\n\r\n", r));
  EXPECT_TRUE(r.KeepAlive());
  ASSERT_TRUE(ParseRequestHead("GET / HTTP/1.0\r\n\r\n", r));
  EXPECT_FALSE(r.KeepAlive());
  EXPECT_FALSE(ParseRequestHead("GET /\r\n\r\n", r));
  EXPECT_FALSE(ParseRequestHead("GET / HTTP/1.1\r\nno colon here\r\n\r\n", r));
}

TEST(HttpCommand, TargetsSplitIntoCommandAndArguments) {
  // The text holds three "=", so three arguments come out. The name "a" ends at the first "=", its
  // value "1=2" runs to the "&", then "search" takes "Email", and the third pair finds no text
  // left and stays empty.
  TCommand c = ParseCommand("results?a=1=2&search=Email");
  EXPECT_EQ(c.Cmd, "results");
  ASSERT_EQ(c.Args.size(), 3u);
  EXPECT_EQ(c.Args[0], (std::pair<std::string, std::string>{"a", "1=2"}));
  EXPECT_EQ(c.Args[1], (std::pair<std::string, std::string>{"search", "Email"}));
  EXPECT_EQ(c.Args[2], (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(c.Arg("search"), "Email");
  EXPECT_EQ(c.Arg("Search", "none"), "none");  // names are case-sensitive

  // The target is decoded first and split afterwards, the order the server uses. "x" is not a
  // number, so IntArg gives back the caller's 4.
  c = ParseCommand(UrlDecode("results?search=My%20Files&firstRow=x&count=+7", true));
  EXPECT_EQ(c.Arg("search"), "My Files");
  EXPECT_EQ(c.IntArg("firstRow", 4), 4);
  EXPECT_EQ(c.IntArg("missing", -3), -3);
  c = ParseCommand("results?count=7&firstRow=-1");
  EXPECT_EQ(c.IntArg("count", 0), 7);
  EXPECT_EQ(c.IntArg("firstRow", 0), -1);

  c = ParseCommand("logo.gif");
  EXPECT_EQ(c.Cmd, "logo.gif");
  EXPECT_TRUE(c.Args.empty());
  EXPECT_EQ(ParseCommand("").Cmd, "");
  // The decoded "%26" separates arguments: the converter's links rely on it.
  c = ParseCommand(UrlDecode("j8?cmd=file%26name=s1\\img.png", true));
  EXPECT_EQ(c.Arg("cmd"), "file");
  EXPECT_EQ(c.Arg("name"), "s1\\img.png");
}

// One moment, 784111777, is read from every accepted layout, also with a one-digit day and in
// lower case. Hour 25 and month "Foo" must give nullopt, not a date rolled over into the next day
// or month. The round trip uses the epoch, 29 February 2000 and the last second of 2026, to catch
// errors at leap days and year ends.
TEST(HttpDates, EnglishGmtOutAndTheThreeFormsIn) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  struct {
    const char* text;
    std::optional<std::time_t> value;
  } cases[] = {{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
               {"Sun, 6 Nov 1994 08:49:37 GMT", 784111777},
               {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
               {"Sun Nov  6 08:49:37 1994", 784111777},
               {"sun, 06 nov 1994 08:49:37 gmt", 784111777},
               {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
               {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
               {"yesterday", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.value) << c.text;
  // Whatever the machine's zone, the round trip is exact.
  for (std::time_t t : {std::time_t(0), std::time_t(951782400), std::time_t(1798761599)})
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(t)), t);
}

TEST(HttpResponse, BytesInOrderWithTheBodyLength) {
  THttpResponse r;
  r.Status = 404;
  r.Reason = "File not found";
  r.Body = "File not found: c:x";
  // Modified is still 0 here, so "Cache-Control: no-cache" takes the place of "Last-Modified". The
  // body has 19 bytes.
  EXPECT_EQ(BuildResponse(r, "J8/1000a (Linux)"),
            "HTTP/1.1 404 File not found\r\nCache-Control: no-cache\r\nServer: J8/1000a (Linux)\r\n"
            "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 19\r\n\r\nFile not found: c:x");
  r.Status = 200;
  r.Reason = "OK";
  r.Modified = 784111777;
  r.ContentType = "image/gif";
  // The explicit 5 keeps the NUL and the byte after it; built from the bare literal, the string
  // would stop at "GIF" and the length check would prove nothing about binary bodies.
  r.Body = std::string("GIF\0\xff", 5);
  r.Extra = {"X-A: 1"};
  EXPECT_EQ(BuildResponse(r, "S"), std::string("HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                               "Server: S\r\nContent-Type: image/gif\r\nContent-Length: 5\r\nX-A: 1\r\n\r\n") +
                                       r.Body);
  EXPECT_EQ(MimeTypeOf("/a/B.JPEG", "UTF-8"), "image/jpeg");
  EXPECT_EQ(MimeTypeOf("x.css", "UTF-8"), "text/css; charset=UTF-8");
  EXPECT_EQ(MimeTypeOf("x.js", ""), "application/x-javascript");
  // The dot belongs to the directory, not to the file name, so the path has no extension and gets
  // the default type.
  EXPECT_EQ(MimeTypeOf("dir.png/readme", "UTF-8"), "text/html; charset=UTF-8");
}

TEST(HttpEscapes, PageValuesCannotBreakOutOfTheirPlace) {
  EXPECT_EQ(HtmlEscape("a&b <i>\"x\"</i> 'y'\r\n"), "a&amp;b &lt;i&gt;&quot;x&quot;&lt;/i&gt; &#39;y&#39;\n");
  EXPECT_EQ(JsEscape("C:\\x \"q\" 'a'\r\n</script><b>"), "C:\\\\x \\\"q\\\" \\'a\\'\\r\\n<\\/script><b>");
  EXPECT_EQ(UrlEncodeForPage("a b'\"<>&=/?%#", false), "a%20b%27%22%3C%3E%26%3D%2F%3F%25%23");
  // The "%" of "%41" becomes "%25", giving "%2541"; left alone it would decode to "A" and change
  // the address.
  EXPECT_EQ(UrlEncodeForPage("contents?search=A B&term=%41'", true), "contents?search=A%20B&term=%2541%27");
  // Only an argument named exactly "token" is masked, so "xtoken" keeps its value.
  EXPECT_EQ(RedactToken("j8?token=abc&cmd=x&xtoken=keep"), "j8?token=*&cmd=x&xtoken=keep");
  EXPECT_EQ(RedactToken("?token=abc"), "?token=*");
}

// Backslashes count as separators, so "s1\img.png" comes back with a slash and a leading backslash
// is as absolute as a leading slash. The name with a NUL is built with its length, 6, so that the
// NUL really reaches the function.
TEST(StaticNames, OnlyPlainRelativeNamesPass) {
  struct {
    std::string name;
    std::optional<std::string> clean;
  } cases[] = {{"logo.gif", "logo.gif"},
               {"s1\\img.png", "s1/img.png"},
               {"", std::nullopt},
               {"/etc/passwd", std::nullopt},
               {"\\etc\\passwd", std::nullopt},
               {"..\\x", std::nullopt},
               {"a/../../x", std::nullopt},
               {"../x", std::nullopt},
               {"c:x", std::nullopt},
               {std::string("x\0.gif", 6), std::nullopt},
               {"x\n.gif", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(CleanFileName(c.name), c.clean) << c.name;
}

}  // namespace
}  // namespace j8
