#pragma once
// A plain HTTP client for the server's tests: loopback sockets from a chosen
// source address, whole answers read by their Content-Length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace j8::testing {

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

}  // namespace j8::testing
