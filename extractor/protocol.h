#pragma once
// The message contract between the program's text-extraction client (on the
// scanner thread) and the textExtractor process. Both ends include this file.
//
// Transport: one SOCK_SEQPACKET socket of a socketpair the program creates;
// the child gets its end as an inherited descriptor named on its command line
// ("textExtractor <fd> <parent pid>"). Every message is one packet:
//   u32 msg, u32 code, u32 length, then `length` bytes (host byte order).
// A packet whose length field disagrees with its size, or that is larger than
// the reader allows, is refused.
//
// Program to process: kMsgCopyData (a request: code kCodeExtract or
// kCodePlainText, maybe with kCodeInvertedBit; data = path, NUL, extension
// list, NUL) which the process answers at once with kMsgAnswer code 1;
// kMsgNext (send the next piece or member), kMsgAbort (drop the current file),
// kMsgClose (end).
// Process to program: kMsgInit first (announces the process), then kMsgCopyData
// with kCodeText (a piece of UTF-8 text, at most kMaxPiece bytes), kCodeMember
// (u32 packed date, u32 size, the member's full path, NUL), kCodeError (u32
// error code) or kCodeEndOfText; one reply per kMsgNext.
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace j8::extract {

constexpr uint32_t kMsgCopyData = 0x004A;       // WM_COPYDATA
constexpr uint32_t kMsgClose = 0x0010;          // WM_CLOSE
constexpr uint32_t kMsgNext = 0x0400 + 100;     // WM_USER + 100
constexpr uint32_t kMsgAbort = 0x0400 + 101;    // WM_USER + 101
constexpr uint32_t kMsgInit = 0x0400 + 1000;    // TSP_INIT
constexpr uint32_t kMsgAnswer = 0x0400 + 1001;  // the answer to a request (code = result)

constexpr uint32_t kCodeExtract = 256;              // extract with the document filters
constexpr uint32_t kCodeText = 257;                 // a piece of text
constexpr uint32_t kCodeEndOfText = 258;            // any other code above 128 ends the text
constexpr uint32_t kCodeError = 259;                // an error; data = u32 code
constexpr uint32_t kCodePlainText = 262;            // read the file as plain text
constexpr uint32_t kCodeMember = 263;               // an archive member begins
constexpr uint32_t kCodeInvertedBit = 0x80000000u;  // the file's bytes are complemented

constexpr size_t kMaxPiece = 20480;
constexpr size_t kHeaderSize = 12;
// Largest data a reader accepts; a request carries a path and the extension list.
constexpr size_t kMaxFrameData = 256 << 10;
// Longest full path (archive path, "/", member name) a member announcement
// carries; the program reads no larger announcement.
constexpr size_t kMaxMemberPath = 16383;

// Error codes the process sends (beyond these the client attaches no meaning,
// except that 8, 18, 39 to 41 and 960 to 977 make it restart the process).
constexpr uint32_t kErrOpen = 2;            // the file cannot be opened or read
constexpr uint32_t kErrUnsupported = 7;     // no filter for this kind of file
constexpr uint32_t kErrNoMemory = 8;        // out of memory: restart the process
constexpr uint32_t kErrCorrupt = 13;        // damaged or truncated document
constexpr uint32_t kErrEncrypted = 14;      // the document is protected by a password
constexpr uint32_t kErrBadRequest = 87;     // the request was malformed
constexpr uint32_t kErrFilterFailed = 960;  // a helper program failed: restart
constexpr uint32_t kErrCpuLimit = 961;      // the document used up its processor time: restart

// Processor time the process may use for each answer to a "next", and a
// helper program it runs for a document; the client gives a process that is
// waiting for a processor, not stuck, the two together before it stops
// waiting for the answer.
constexpr unsigned kCpuSecondsPerAnswer = 15;
constexpr unsigned kHelperCpuSeconds = 15;

// What an error code means, for log lines.
inline const char* ErrorCodeText(uint32_t code) {
  switch (code) {
    case kErrOpen:
      return "the file cannot be opened or read";
    case kErrUnsupported:
      return "no filter reads this kind of file";
    case kErrNoMemory:
      return "the extraction process ran out of memory";
    case kErrCorrupt:
      return "the document is damaged or truncated";
    case kErrEncrypted:
      return "the document is protected by a password";
    case kErrBadRequest:
      return "the request was malformed";
    case kErrFilterFailed:
      return "a helper program failed";
    case kErrCpuLimit:
      return "the document used up its processor time";
    default:
      return "the extraction process reported a failure";
  }
}

struct Frame {
  uint32_t msg = 0;
  uint32_t code = 0;
  std::string data;
};

inline void PutU32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

inline uint32_t GetU32(std::string_view in, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= in.size()) std::memcpy(&v, in.data() + at, 4);
  return v;
}

// Sends one frame; false when the peer is gone or the frame cannot be sent.
// Never raises SIGPIPE.
inline bool WriteFrame(int fd, uint32_t msg, uint32_t code, std::string_view data = {}) {
  std::string packet;
  packet.reserve(kHeaderSize + data.size());
  PutU32(packet, msg);
  PutU32(packet, code);
  PutU32(packet, static_cast<uint32_t>(data.size()));
  packet.append(data);
  for (;;) {
    const ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(packet.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

enum class ReadStatus { Ok, Closed, Refused };

// Receives one frame (blocking). Closed: the peer ended or the socket failed.
// Refused: a packet that is too short, too long or whose length field is
// wrong; it is consumed and the next read goes on with the next packet.
inline ReadStatus ReadFrame(int fd, Frame& frame, size_t max_data = kMaxFrameData) {
  // One byte more than the largest packet taken tells a longer one apart.
  // The buffer is not cleared first: every frame would pay for that.
  const size_t room = kHeaderSize + max_data + 1;
  const auto buf = std::make_unique_for_overwrite<char[]>(room);
  ssize_t n;
  do {
    n = ::recv(fd, buf.get(), room, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return ReadStatus::Closed;
  const size_t got = static_cast<size_t>(n);
  if (got < kHeaderSize || got > room - 1) return ReadStatus::Refused;
  const std::string_view packet(buf.get(), got);
  const uint32_t length = GetU32(packet, 8);
  if (length != got - kHeaderSize) return ReadStatus::Refused;
  frame.msg = GetU32(packet, 0);
  frame.code = GetU32(packet, 4);
  frame.data.assign(packet.substr(kHeaderSize));
  return ReadStatus::Ok;
}

// The request's data: path, NUL, extension list, NUL.
inline std::string MakeRequestData(std::string_view path, std::string_view extensions) {
  std::string data(path);
  data.push_back('\0');
  data.append(extensions);
  data.push_back('\0');
  return data;
}

// Splits request data; false when it is not two NUL-terminated texts.
inline bool ParseRequestData(std::string_view data, std::string& path, std::string& extensions) {
  const size_t a = data.find('\0');
  if (a == std::string_view::npos || a == 0) return false;
  const size_t b = data.find('\0', a + 1);
  if (b == std::string_view::npos || b + 1 != data.size()) return false;
  path.assign(data.substr(0, a));
  extensions.assign(data.substr(a + 1, b - a - 1));
  return true;
}

// A member announcement: packed date, size, full path, NUL.
inline std::string MakeMemberData(uint32_t packed_date, uint32_t size, std::string_view path) {
  std::string data;
  PutU32(data, packed_date);
  PutU32(data, size);
  data.append(path);
  data.push_back('\0');
  return data;
}

// The lower-cased extension of a path's last component, with its dot
// (".txt"); empty when it has none.
inline std::string LowerExtension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Whether a path's extension is in an extension list (each lower-case
// extension followed by "|"); the list "*" holds every path.
inline bool ExtensionListed(std::string_view list, std::string_view path) {
  if (list == "*") return true;
  const std::string ext = LowerExtension(path);
  return !ext.empty() && list.find(ext + "|") != std::string_view::npos;
}

}  // namespace j8::extract
