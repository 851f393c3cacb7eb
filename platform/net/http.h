#pragma once
// HTTP and HTTPS requests of the program's own traffic (update query,
// downloads, log upload, usage pings), on libcurl.
//
// Guarantees every caller gets without asking: only the schemes http and
// https, on the first request and on every redirect; HTTPS with the
// certificate and host name checked against the system's trust store (plus
// an extra trust file a test may give); at most `max_redirects` redirects
// followed; the body bounded by `max_body` (the transfer stops and says so);
// a connect timeout and a stall timeout, so an offline machine costs one
// failed attempt and never a hang; the process-wide no-network switch stops
// every request before it starts. The body is handed over as it arrives, in
// pieces of at most `chunk` bytes; the callback can stop the transfer.
//
// Thread: any; one request per call, no shared state but the switch.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace j8::plat::net {

// The program-wide no-network switch (the build's "NONET" flag): while it is
// on, HttpRequest sends nothing and answers `blocked`.
void SetNoNetwork(bool on);
bool NoNetwork();

struct HttpOptions {
  std::string user_agent = "readwebpage";
  std::vector<std::string> headers;  // "Name: value" lines sent as they are
  int max_redirects = 0;             // 0: a redirect is answered, not followed
  uint64_t max_body = 64ull << 20;   // bytes of body accepted at most
  size_t chunk = 16 * 1024;          // largest piece handed to the callback
  long connect_timeout_ms = 15000;
  long stall_timeout_ms = 30000;  // less than 1 byte/s for this long ends it
  std::string ca_file;            // trusted certificates instead of the system's (tests)
  // While the request runs, a set flag ends it within about a second (also
  // while it connects): the result says `cancelled`.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResult {
  bool blocked = false;    // the no-network switch is on, or the URL was refused
  bool sent = false;       // the request reached the server and a status came
  long status = 0;         // the HTTP status of the last response
  uint64_t bytes = 0;      // body bytes handed to the callback
  bool cancelled = false;  // the callback stopped the transfer
  bool too_large = false;  // the body passed max_body
  int sys_error = 0;       // errno of a failed connect, send or receive (0 when none)
  std::string error;       // what failed, for the log; empty on success
  std::string location;    // the Location header of a redirect that was not followed
  std::string final_url;     // the address of the last response (after redirects)
  std::string content_type;  // its Content-Type header ("" when none)

  // A complete answer with a 2xx status.
  bool Ok() const { return sent && error.empty() && status >= 200 && status < 300; }
};

// Whether `url` is an http or https address this layer will request.
bool IsAllowedUrl(std::string_view url);

// Sends `method` ("GET" or "POST") to `url` with `body` (POST only) and hands
// the response body to `on_body` piece by piece; `on_body` returns false to
// stop (the result says `cancelled`). A null `on_body` drops the body.
HttpResult HttpRequest(std::string_view method, const std::string& url, std::string_view body,
                       const HttpOptions& options, const std::function<bool(std::string_view)>& on_body);

// Convenience: the whole body into `out` (bounded by options.max_body).
HttpResult HttpGet(const std::string& url, const HttpOptions& options, std::string& out);

}  // namespace j8::plat::net
