/*
 * Runs a Python HTTP server as a child process and talks to it through two text files. The
 * constructor writes the routes file, empties the log, starts the child and reads the port it
 * prints, from which the base URL is built. From then on SetRoute rewrites the routes file and
 * Requests parses the log afresh. Both files hold one record per line with tab-separated fields,
 * and bodies travel as hex.
 */
#include "testing/http_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace j8::testing {
namespace {

// Two lowercase digits per byte, so a body with tabs or line ends cannot break the line format:
// "A\n" becomes "410a".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned, since a negative char would index before the start of the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reads the digits in pairs, "410a" giving back "A\n"; std::stoi throws on a pair that does not
// start with a number.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string SourceDir() {
  const char* dir = std::getenv("J8_SOURCE_DIR");
  return dir ? dir : ".";
}

// Runs a program to its end with its output discarded. The result is its exit status, or -1 when
// it could not be started or was ended by a signal. No PATH search is made, so the first argument
// must be a full path.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

HttpFixtureServer::HttpFixtureServer(const std::string& folder, bool https)
    : folder_(folder), routes_path_(folder + "/routes.txt"), log_path_(folder + "/requests.txt") {
  // Routes and log must exist before the child starts, as it gets both paths on its command line.
  WriteRoutes();
  std::ofstream(log_path_).close();
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/testing/http_fixture_server.py",
                                   "--routes", routes_path_, "--log", log_path_};
  if (https) {
    ca_file_ = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    // The certificate is self-signed, so the same file serves as the server's certificate and as
    // the client's CA file. Clients connect by address, hence the IP entry in subjectAltName.
    if (Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
             "-keyout", key, "-out", ca_file_}) != 0)
      throw std::runtime_error("openssl could not make the test certificate");
    argv.insert(argv.end(), {"--cert", ca_file_, "--key", key});
  }
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must not change from here until the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a child that dies early gives end of file
  // below instead of an endless wait.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("the test server could not be started");
  }
  FILE* from = fdopen(out[0], "r");
  char line[64] = {};
  // Blocks until the child prints its first line, such as "PORT 8123".
  const bool got = fgets(line, sizeof line, from) != nullptr;
  fclose(from);
  int port = 0;
  if (!got || std::sscanf(line, "PORT %d", &port) != 1) throw std::runtime_error("the test server gave no port");
  base_url_ = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

HttpFixtureServer::~HttpFixtureServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie process is left behind.
    waitpid(pid_, nullptr, 0);
  }
}

void HttpFixtureServer::SetRoute(const std::string& path, const HttpRoute& route) {
  // A known path keeps its place in the list and only its route is replaced.
  for (auto& [p, r] : routes_)
    if (p == path) {
      r = route;
      WriteRoutes();
      return;
    }
  routes_.emplace_back(path, route);
  WriteRoutes();
}

// One line per route: path, status, repeat, truncate flag, headers, hex body. "/a" with the
// defaults and body "hi" gives "/a", 200, 1, 0, an empty field and 6869.
void HttpFixtureServer::WriteRoutes() const {
  const std::string temp = routes_path_ + ".new";
  {
    // The inner block closes the stream, so everything is written out before the rename.
    std::ofstream out(temp, std::ios::binary);
    for (const auto& [path, r] : routes_) {
      std::string headers;
      for (const auto& h : r.headers) headers += (headers.empty() ? "" : "\x1f") + h;
      out << path << '\t' << r.status << '\t' << r.repeat << '\t' << (r.truncate ? 1 : 0) << '\t' << headers << '\t'
          << Hex(r.body) << '\n';
    }
  }
  std::rename(temp.c_str(), routes_path_.c_str());  // the server never reads half a file
}

std::vector<HttpLoggedRequest> HttpFixtureServer::Requests() const {
  std::vector<HttpLoggedRequest> out;
  std::ifstream in(log_path_);
  std::string line;
  // A log that cannot be opened gives an empty list.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    HttpLoggedRequest r;
    std::string body;
    std::getline(fields, r.method, '\t');
    std::getline(fields, r.target, '\t');
    std::getline(fields, body);
    r.body = Unhex(body);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace j8::testing
