#pragma once
// A plain HTTP client for the server's tests and its benchmark: loopback
// sockets from a chosen source address, whole answers read by their
// Content-Length, and many kept-alive clients at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace j8::testing {

// A loopback port that was free a moment ago (the system's choice), for a
// program under test that listens on a port it is given.
inline uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// A connected socket from `source` (127.0.0.x) to the server; -1 on failure.
inline int Connect(const std::string& source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early on purpose
    sent += static_cast<size_t>(n);
  }
}

// Reads until `responses` whole responses are in, the peer closes or the
// time is up.
inline std::string Receive(int fd, int responses, int timeoutMs) {
  std::string in;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto complete = [&] {
    size_t pos = 0;
    for (int i = 0; i < responses; ++i) {
      const size_t end = in.find("\r\n\r\n", pos);
      if (end == std::string::npos) return false;
      const size_t cl = in.find("Content-Length: ", pos);
      const size_t length = cl < end ? std::stoul(in.substr(cl + 16)) : 0;
      if (in.size() < end + 4 + length) return false;
      pos = end + 4 + length;
    }
    return true;
  };
  while (!complete() && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (::poll(&p, 1, std::max(1, left)) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

inline std::string Exchange(uint16_t port, const std::string& request, const std::string& source = "127.0.0.1",
                     int responses = 1) {
  const int fd = Connect(source, port);
  if (fd < 0) return "<no connection>";
  SendAll(fd, request);
  std::string r = Receive(fd, responses, 5000);
  ::close(fd);
  return r;
}

struct TLoad {
  uint64_t answers = 0;
  uint64_t errors = 0;
  std::vector<double> latencies_ms;
};

inline bool CompleteAnswer(const std::string& in, size_t& length, bool& ok) {
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const size_t cl = in.find("Content-Length: ");
  if (cl == std::string::npos || cl > end) return false;
  length = end + 4 + std::stoul(in.substr(cl + 16));
  ok = in.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  return in.size() >= length;
}

// `clients` kept-alive connections, each sending `request` again as soon as
// its answer is in, until `seconds` have passed or (when not 0) each had
// `answers_each` answers; one thread, epoll.
inline TLoad RunLoad(uint16_t port, const std::string& request, int clients, double seconds, uint64_t answers_each) {
  TLoad load;
  struct TConn {
    int fd = -1;
    std::string in;
    std::chrono::steady_clock::time_point sent;
    bool open = true;
    uint64_t answers = 0;
  };
  std::vector<TConn> conns(static_cast<size_t>(clients));
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  for (size_t i = 0; i < conns.size(); ++i) {
    const int fd = Connect("127.0.0.1", port);
    if (fd < 0) {
      ++load.errors;
      conns[i].open = false;
      continue;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    conns[i].fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    conns[i].sent = std::chrono::steady_clock::now();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ++load.errors;
  }
  size_t open = static_cast<size_t>(std::count_if(conns.begin(), conns.end(), [](const TConn& c) { return c.open; }));
  std::vector<epoll_event> events(256);
  char buf[65536];
  // Bounded: past the end (plus a grace for the last answers) every
  // connection is closed whatever came.
  const auto hard_end = until + std::chrono::seconds(10);
  while (open > 0 && std::chrono::steady_clock::now() < hard_end) {
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      TConn& c = conns[events[static_cast<size_t>(k)].data.u64];
      if (!c.open) continue;
      const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ++load.errors;  // closed by the server
        ::close(c.fd);
        c.open = false;
        --open;
        continue;
      }
      c.in.append(buf, static_cast<size_t>(got));
      size_t length = 0;
      bool ok = false;
      if (!CompleteAnswer(c.in, length, ok)) continue;
      const auto now = std::chrono::steady_clock::now();
      load.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - c.sent).count());
      ++load.answers;
      if (!ok) ++load.errors;
      c.in.erase(0, length);
      if (now >= until || (answers_each != 0 && ++c.answers >= answers_each)) {
        ::close(c.fd);
        c.open = false;
        --open;
        continue;
      }
      c.sent = now;
      if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ++load.errors;
    }
  }
  for (TConn& c : conns)
    if (c.open) {
      ::close(c.fd);
      ++load.errors;
    }
  ::close(ep);
  return load;
}

}  // namespace j8::testing
