#pragma once
// The socket form of a table tab's line source: a non-blocking TCP client of
// a data server that announces how far the client got and then receives
// lines of rows ("insert", "update", "delete"), "wait", "expect" and "OK:"
// acknowledgements.
//
// Everything runs in small steps on the scanner thread and nothing blocks:
// the server's name is resolved on a helper thread, connecting and sending
// use a non-blocking socket, and each step reads at most 32768 bytes. A
// connection that cannot be made, or that the server drops, is tried again
// after the pauses 0 s, 10 s, 1 min, 10 min. A line longer than the buffer,
// a line that is not valid UTF-8 and a line cut off by a dropped connection
// are dropped and logged; the rows before stay with the reader.
//
// Thread: one thread at a time (the scanner thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/buffered_file.h"

namespace j8 {

// Commands of the lines handed out by TBufferedDataSocket::ReadLine.
enum TSocketCommand : uint8_t {
  kSocketInsert = 0,
  kSocketDelete = 1,
  kSocketUpdate = 2,
  kSocketConnecting = 3,
  kSocketWait = 4,
  kSocketExpect = 5,
};

// A non-blocking TCP client socket.
class TSimpleSocket {
 public:
  TSimpleSocket() = default;
  ~TSimpleSocket();
  TSimpleSocket(const TSimpleSocket&) = delete;
  TSimpleSocket& operator=(const TSimpleSocket&) = delete;

  // Opens a socket and starts connecting to the address (a sockaddr of
  // `length` bytes). False, and Failed, when no socket can be made.
  bool Connect(const void* address, uint32_t length);
  // True once the connection is made; false while it is still being made.
  // A connection that failed sets Failed and closes the socket.
  bool CheckConnected();
  // The bytes sent; 0 while still connecting or when the peer cannot take
  // more now; -1 (Failed, closed) on an error.
  int Send(const char* data, int length);
  // The bytes received; 0 when nothing is there now; -1 (Failed, closed) on
  // an error or when the peer closed the connection.
  int Receive(char* buffer, int size);
  void Close();

  int Handle() const { return handle_; }
  bool Failed() const { return failed_; }

 private:
  void Fail();
  int handle_ = -1;
  bool failed_ = false;
  bool connected_ = false;
};

// Milliseconds of a monotonic clock; tests give their own.
using TMsClock = std::function<uint32_t()>;

class TBufferedDataSocket : public TBufferedData {
 public:
  // Buffer limits: a step reads at most kReadChunk bytes, and no more while
  // kBufferLimit are waiting; a line longer than kBufferLimit is dropped.
  static constexpr int kReadChunk = 32768;
  static constexpr size_t kBufferLimit = 128000;
  // How long one connection attempt may take, name resolution included.
  static constexpr uint32_t kConnectWindowMs = 10000;

  TBufferedDataSocket(std::string host, std::string port, TMsClock clock = {});
  ~TBufferedDataSocket() override;

  void SetPosition(int32_t value) override;
  int32_t GetPosition() override { return position_; }
  // True when a data line is waiting; otherwise one step of the connection.
  bool HasMore() override;
  // The waiting values (each followed by a TAB), the command of the last
  // line, and the position that line carries.
  void ReadLine(uint8_t& status, std::string& line) override;
  bool AtEnd() override { return false; }

  // The pause before the next attempt: "0 seconds", "10 seconds", "1 minute"
  // or "10 minutes".
  std::string GetDelayText() const;
  uint32_t CurrentPauseMs() const;
  int Attempt() const { return attempt_; }
  // The connection is made and the connect line sent.
  bool Connected() const;

  // Parses the received bytes (for tests and the receive step): answers
  // whether a data line is now waiting.
  bool ParseLine();
  void AppendReceived(const std::string& bytes) { buffer_ += bytes; }

 private:
  struct Resolve;
  struct TAddress;
  void StartAttempt(uint32_t now);
  bool StepConnecting(uint32_t now);
  void SendConnectLine();
  void ConnectNext();
  void Receive();
  // Drops the connection; `why` is logged, and a cut-off line with it.
  void Drop(const std::string& why);
  uint32_t Now() const;

  std::string host_;
  std::string port_;
  TMsClock clock_;
  std::string buffer_;
  std::string values_;
  std::string connectLine_;  // what is left to send of the connect line
  int32_t pendingPosition_ = 0;
  int32_t position_ = 0;
  uint8_t command_ = kSocketConnecting;
  int attempt_ = 0;
  bool started_ = false;  // an attempt was made (LastAttempt is valid)
  bool connecting_ = false;
  bool skipping_ = false;  // dropping the rest of an over-long line
  uint32_t lastAttempt_ = 0;
  std::shared_ptr<Resolve> resolve_;
  std::vector<TAddress> addresses_;
  std::unique_ptr<TSimpleSocket> socket_;
};

}  // namespace j8
