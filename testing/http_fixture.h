#pragma once
// A loopback HTTP or HTTPS server for tests (a small Python program started
// as a child): routes are set and changed by the test, every request it
// receives is logged and can be read back. HTTPS uses a certificate for
// 127.0.0.1 made for this server alone; CaFile() is the file a client must
// trust. No test reaches any other address.
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace j8::testing {

struct HttpRoute {
  HttpRoute(int status = 200, std::string body = {}, int repeat = 1, bool truncate = false,
            std::vector<std::string> headers = {})
      : status(status), body(std::move(body)), repeat(repeat), truncate(truncate), headers(std::move(headers)) {}
  int status;
  std::string body;
  int repeat;                        // the body is sent this many times
  bool truncate;                     // declare twice the length, then close
  std::vector<std::string> headers;  // "Name: value"
};

struct HttpLoggedRequest {
  std::string method;
  std::string target;  // path with query
  std::string body;
};

class HttpFixtureServer {
 public:
  // Starts the server in `folder` (which must exist); fails the test (throws
  // std::runtime_error) when it cannot start.
  HttpFixtureServer(const std::string& folder, bool https);
  ~HttpFixtureServer();
  HttpFixtureServer(const HttpFixtureServer&) = delete;
  HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

  // `path` may hold a query: that exact target is answered by it, before
  // the route of its path.
  void SetRoute(const std::string& path, const HttpRoute& route);
  // "https://127.0.0.1:<port>" (or http).
  std::string BaseUrl() const { return base_url_; }
  std::string CaFile() const { return ca_file_; }
  std::vector<HttpLoggedRequest> Requests() const;

 private:
  void WriteRoutes() const;

  std::string folder_, routes_path_, log_path_, ca_file_, base_url_;
  std::vector<std::pair<std::string, HttpRoute>> routes_;
  pid_t pid_ = -1;
};

}  // namespace j8::testing
