/*
 * Runs the HTTP server on Qt's signals and one timer. NewConnection filters peers and files each
 * socket in connections_; ReadReady collects bytes and frames requests, and HandleRequest checks
 * them, asks pages_ for an answer and passes it to Send. A request that has to wait for a
 * conversion is parked in its connection's WaitingFor until Poll answers or closes it. Drop and a
 * closing Send erase the map entry, so a TConnection reference must not be used after either of
 * them.
 */
#include "server/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>

#include "base/str_utils.h"

namespace j8 {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can have.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string PeerText(const QTcpSocket& s) {
  bool ok = false;
  const quint32 v4 = s.peerAddress().toIPv4Address(&ok);
  return ok ? QHostAddress(v4).toString().toStdString() : s.peerAddress().toString().toStdString();
}

// Gives our own end of the connection in the same form as PeerText, so HostAllowed can accept the
// very address the client dialled.
std::string LocalText(const QTcpSocket& s) {
  bool ok = false;
  const quint32 v4 = s.localAddress().toIPv4Address(&ok);
  return ok ? QHostAddress(v4).toString().toStdString() : s.localAddress().toString().toStdString();
}

}  // namespace

// Sixteen random bytes become 32 lower-case hex digits, high half first: 0xA7 adds "a7". The text
// therefore needs no escaping in the start address or in a cookie.
std::string NewServerToken() {
  unsigned char bytes[16] = {};
  std::ifstream in("/dev/urandom", std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  // Set when the device could not be opened or gave fewer than 16 bytes; the fallback then fills
  // the whole array again.
  if (!in) {
    std::random_device rd;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* kHex = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

// The log has to exist before pages_, whose callback writes to it. A failed listen throws
// EServerStart, so a constructed server is always bound to its port.
TServer::TServer(IServerBackend& backend, TServerConfig config) : config_(std::move(config)) {
  if (config_.Token.empty()) config_.Token = NewServerToken();
  log_ = std::make_unique<TServerLogFile>(config_.LogPath);
  server_name_ = "J8/" + config_.VersionCode + " (Linux)";
  // The array starts zeroed and gethostname gets one byte less than its size, so the name ends in
  // a NUL even when it is cut short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) host_name_ = Lower(host);
  clock_.start();
  pages_ = std::make_unique<TServerPages>(backend, config_.Pages, [this](const std::string& t) { Log(t); });
  listener_ = new QTcpServer(this);
  listener_->setMaxPendingConnections(256);
  listener_->setListenBacklogSize(512);
  // An explicit BindAddress wins over LocalOnly here; LocalOnly is still enforced for each peer in
  // NewConnection.
  QHostAddress bind = !config_.BindAddress.empty() ? QHostAddress(QString::fromStdString(config_.BindAddress))
                      : config_.LocalOnly          ? QHostAddress(QHostAddress::LocalHost)
                                                   : QHostAddress(QHostAddress::AnyIPv4);
  if (!listener_->listen(bind, config_.Port))
    throw EServerStart(listener_->errorString().toStdString());
  // Read back from the listener because a configured port 0 lets the system choose one;
  // StartAddress and HostAllowed need the real number.
  port_ = listener_->serverPort();
  connect(listener_, &QTcpServer::newConnection, this, [this] { NewConnection(); });
  poll_timer_.setInterval(config_.PollIntervalMs);
  connect(&poll_timer_, &QTimer::timeout, this, [this] { Poll(); });
  poll_timer_.start();
  Log("J8 Server Started (Port:" + std::to_string(port_) + " ProxyHost:" + config_.ProxyAddress +
      " LocalOnly:" + (config_.LocalOnly ? "1" : "0") + ")");
}

// Each socket is disconnected from this object before abort, since abort emits disconnected at
// once and that handler would erase from the map being walked. pages_ is released here while log_,
// which its callback uses, still exists.
TServer::~TServer() {
  poll_timer_.stop();
  if (listener_) listener_->close();
  for (auto& [socket, c] : connections_) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  connections_.clear();
  pages_.reset();
}

// The token in the query makes the first answer set the j8token cookie, so later requests can do
// without it in their address.
std::string TServer::StartAddress() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + config_.Token;
}

size_t TServer::ParkedCount() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const auto& kv) { return kv.second.WaitingFor != nullptr; }));
}

void TServer::Log(const std::string& text, const std::string& peer) { log_->Write(text, peer); }

void TServer::NewConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied each time.
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    const std::string peer = PeerText(*socket);
    const char* refusal = nullptr;
    // The first rule that applies gives the logged reason. Refused sockets never enter
    // connections_ and so do not count towards MaxConnections.
    if (config_.LocalOnly && peer != "127.0.0.1") refusal = "Non-local connection rejected";
    else if (!config_.ProxyAddress.empty() && peer != config_.ProxyAddress) refusal = "Non-proxy connection rejected";
    else if (connections_.size() >= config_.MaxConnections) refusal = "Connection rejected: too many connections";
    if (refusal) {
      Log(refusal, peer);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Never more than a header's worth waits unread in the program.
    socket->setReadBufferSize(static_cast<qint64>(2 * kMaxRequestHeaderBytes));
    TConnection& c = connections_[socket];
    c.Socket = socket;
    c.Peer = peer;
    c.LastRequestMs = clock_.elapsed();
    Log("New connection", peer);
    // The handlers capture the socket and look its entry up again, because the entry may be gone
    // by the time a signal arrives.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadReady(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      auto it = connections_.find(socket);
      if (it != connections_.end()) Log("Connection closed", it->second.Peer);
      Drop(socket, false);
    });
    // A close by the peer is left to the disconnected handler, so it is logged once. For other
    // errors Drop cuts the signals first, which keeps that handler from logging a second time.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::RemoteHostClosedError) return;  // the disconnect follows
      auto it = connections_.find(socket);
      if (it != connections_.end()) Log("Connection closed (" + std::to_string(static_cast<int>(e)) + ")", it->second.Peer);
      Drop(socket, true);
    });
    // Bytes that came before readyRead was connected may raise no further signal, so they are read
    // now. This may erase the entry, so c must not be used after it.
    if (socket->bytesAvailable() > 0) ReadReady(socket);
  }
}

// The entry is erased first, so a nested call finds nothing and returns. With abort, unsent bytes
// are thrown away; close still lets them go out. deleteLater is needed because this often runs
// inside one of the socket's own signals.
void TServer::Drop(QTcpSocket* socket, bool abort) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  connections_.erase(it);
  socket->disconnect(this);
  if (abort) socket->abort();
  else socket->close();
  socket->deleteLater();
}

// Answers the buffered requests in order until one is incomplete or has to wait. The buffer is
// filled to at most 16385 bytes, one above the header cap: with 16000 held, 385 more are read.
void TServer::ReadReady(QTcpSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  TConnection& c = it->second;
  // Never more than one header's worth is held: a longer header is refused.
  const qint64 room = static_cast<qint64>(kMaxRequestHeaderBytes + 1) - static_cast<qint64>(c.Buffer.size());
  if (room > 0) {
    QByteArray bytes = socket->read(room);
    c.Buffer.append(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  while (!c.WaitingFor) {
    size_t length = 0;
    const TFrameResult f = FrameRequest(c.Buffer, length);
    if (f == TFrameResult::Incomplete) break;
    if (f == TFrameResult::TooLarge) {
      Log("Request header too large", c.Peer);
      Send(c, TextResponse(431, "Request Header Fields Too Large", "Request header too large"), true);
      return;
    }
    const std::string head = c.Buffer.substr(0, length);
    c.Buffer.erase(0, length);
    // Only a complete request renews the idle time; a header arriving in small pieces does not.
    c.LastRequestMs = clock_.elapsed();
    // False means the connection has been closed and c no longer exists, so nothing after this may
    // touch it.
    if (!HandleRequest(c, head)) return;
    // More bytes may have waited behind a full buffer.
    if (socket->bytesAvailable() > 0 && c.Buffer.size() < kMaxRequestHeaderBytes) {
      QByteArray more = socket->read(static_cast<qint64>(kMaxRequestHeaderBytes + 1 - c.Buffer.size()));
      c.Buffer.append(more.constData(), static_cast<size_t>(more.size()));
    }
  }
  // While a request waits, later ones pile up unread by the loop; a client that sends more than a
  // header's worth meanwhile is cut off.
  if (c.WaitingFor && c.Buffer.size() > kMaxRequestHeaderBytes) Drop(socket, true);
}

// Differences are gathered over the whole length instead of stopping at the first one, so the time
// taken does not tell how many leading characters were right. A missing argument or cookie arrives
// empty and fails the length test.
bool TServer::TokenMatches(const std::string& given) const {
  const std::string& t = config_.Token;
  if (given.size() != t.size() || t.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < t.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ t[i]);
  return diff == 0;
}

// The Host field must name this server, so a foreign name that merely resolves to this machine is
// refused. Direct names need the port: on port 8118 "localhost:8118" passes and "localhost" does
// not. A missing field is empty and matches nothing.
bool TServer::HostAllowed(const TConnection& c, const std::string& hostField) const {
  const std::string host = Lower(hostField);
  const std::string port = ":" + std::to_string(port_);
  if (host == "127.0.0.1" + port || host == "localhost" + port) return true;
  if (host == LocalText(*c.Socket) + port) return true;
  if (!host_name_.empty() && !config_.LocalOnly && host == host_name_ + port) return true;
  if (!config_.ProxyHost.empty()) {
    const std::string proxy = Lower(config_.ProxyHost);
    // The proxy's name may stand alone or with any port; the colon in the prefix keeps a longer
    // name that starts the same from matching.
    if (host == proxy || host.rfind(proxy + ":", 0) == 0) return true;
  }
  return false;
}

// With close set, c is gone when this returns, so callers must copy what they still need from it
// beforehand.
void TServer::Send(TConnection& c, const THttpResponse& response, bool close) {
  THttpResponse r = response;
  if (close) r.Extra.push_back("Connection: close");
  const std::string bytes = BuildResponse(r, server_name_);
  c.Socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  Log("Sent " + std::to_string(bytes.size()) + " bytes", c.Peer);
  if (close) CloseAfterAnswer(c.Socket);
}

void TServer::CloseAfterAnswer(QTcpSocket* s) {
  // The answer goes out whole, then our side ends; what the peer still
  // sends is read and dropped until it closes, so that no reset destroys
  // the answer before it is read. A peer that never closes is cut off.
  connections_.erase(s);
  // From here our own handlers no longer run. The new ones use the socket itself as context, so
  // they disappear with it and do not depend on the server.
  s->disconnect(this);
  // Ends our sending side only once the write buffer is empty. It runs after each write and once
  // directly below, for an answer that has already left.
  auto finish = [s] {
    if (s->bytesToWrite() == 0 && s->socketDescriptor() >= 0) ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
  };
  connect(s, &QTcpSocket::bytesWritten, s, finish);
  connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
  connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
  QTimer::singleShot(5000, s, [s] {
    s->abort();
    s->deleteLater();
  });
  s->readAll();
  s->flush();
  finish();
}

// Returns true while the connection stays in the map, whether answered or parked, and false once
// Send has closed it; ReadReady relies on this to decide whether to go on.
bool TServer::HandleRequest(TConnection& c, const std::string& head) {
  THttpRequest req;
  if (!ParseRequestHead(head, req)) {
    Log("Bad request", c.Peer);
    Send(c, TextResponse(400, "Bad Request", "Bad request"), true);
    return false;
  }
  Log(req.Method + " " + RedactToken(req.Target), c.Peer);
  if (req.Method != "GET") {
    THttpResponse r = TextResponse(405, "Method Not Allowed", "Only GET is served");
    r.Extra.push_back("Allow: GET");
    Send(c, r, true);
    return false;
  }
  const std::string length = req.Field("content-length");
  // Bodies are never read, so a request announcing one is refused and closed; its bytes would
  // otherwise be framed as the next request.
  if ((!length.empty() && length != "0") || req.HasField("transfer-encoding") || req.Target.empty() ||
      req.Target[0] != '/') {
    Send(c, TextResponse(400, "Bad Request", "Bad request"), true);
    return false;
  }
  if (!HostAllowed(c, req.Field("host"))) {
    Log("Unknown host " + req.Field("host") + " rejected", c.Peer);
    Send(c, TextResponse(403, "Forbidden", "Unknown host"), true);
    return false;
  }
  const TCommand cmd = ParseCommand(UrlDecode(std::string_view(req.Target).substr(1), true));
  // Kept apart from the cookie check because only a token given in the address leads to a
  // Set-Cookie below.
  const bool queryToken = TokenMatches(cmd.Arg("token"));
  TDispatchContext ctx;
  ctx.TokenOk = queryToken || TokenMatches(req.Cookie("j8token"));
  if (auto ims = ParseHttpDate(req.Field("if-modified-since"))) ctx.IfModifiedSince = *ims;
  TPageAnswer a = pages_->Dispatch(cmd, ctx);
  const bool keep = req.KeepAlive();
  if (a.Kind == TPageAnswer::NoAnswer) return true;
  if (a.Kind == TPageAnswer::Park) {
    // This request is not counted yet: with a limit of 8 and 8 already waiting, it gets the 503.
    if (ParkedCount() >= config_.MaxParkedWaits) {
      THttpResponse r = TextResponse(503, "Service Unavailable", "Too many waiting requests");
      r.Extra.push_back("Retry-After: 5");
      Send(c, r, !keep);
      return keep;
    }
    c.WaitingFor = a.Conversion;
    // The answer is sent later from Poll, when the request is gone, so its keep-alive choice is
    // stored with the connection.
    c.CloseAfterWait = !keep;
    return true;
  }
  if (queryToken)
    a.Response.Extra.push_back("Set-Cookie: j8token=" + config_.Token + "; Path=/; HttpOnly; SameSite=Strict");
  Send(c, a.Response, !keep);
  return keep;
}

void TServer::Poll() {
  log_->Flush();
  // These pointers are only compared with WaitingFor and never followed.
  std::vector<const TConversion*> done, expired;
  pages_->Poll([&](const TConversion& conv) { done.push_back(&conv); },
               [&](const TConversion& conv) { expired.push_back(&conv); });
  // Sockets are collected first and handled afterwards, since Drop and Send erase entries from the
  // map being walked.
  std::vector<QTcpSocket*> answer, close;
  const qint64 now = clock_.elapsed();
  for (auto& [socket, c] : connections_) {
    if (c.WaitingFor) {
      // A conversion in both lists counts as expired, and its connection is closed without an
      // answer. The idle limit applies only to connections that are not waiting.
      if (std::find(expired.begin(), expired.end(), c.WaitingFor.get()) != expired.end()) close.push_back(socket);
      else if (std::find(done.begin(), done.end(), c.WaitingFor.get()) != done.end()) answer.push_back(socket);
    } else if (now - c.LastRequestMs > config_.IdleTimeoutMs) {
      close.push_back(socket);
    }
  }
  for (QTcpSocket* s : close) Drop(s, false);
  if (answer.empty()) return;
  const THttpResponse picture = pages_->WaitDoneResponse();
  for (QTcpSocket* s : answer) {
    // Looked up again because handling an earlier socket may have removed this one.
    auto it = connections_.find(s);
    if (it == connections_.end()) continue;
    TConnection& c = it->second;
    // Must be cleared before ReadReady runs below, whose loop does nothing while a wait is set.
    c.WaitingFor.reset();
    c.LastRequestMs = now;
    // Copied out because a closing Send erases c, and the test after it must not read from it.
    const bool closeAfter = c.CloseAfterWait;
    Send(c, picture, closeAfter);
    // Requests that came while it waited.
    if (!closeAfter && (!c.Buffer.empty() || s->bytesAvailable() > 0)) ReadReady(s);
  }
}

}  // namespace j8
