#include "extractor/server.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "extractor/confinement.h"
#include "extractor/document.h"
#include "extractor/protocol.h"

namespace j8::extract {
namespace {

// Largest member the process unpacks for its text.
constexpr size_t kMaxMemberBytes = 64u << 20;

bool LooksLikeText(const std::string& bytes) {
  if (LooksLikeUtf16(bytes)) return true;
  const size_t n = bytes.size() < 4096 ? bytes.size() : 4096;
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] == '\0') return false;
  return true;
}

// The kind of a file or member; one that neither its name nor its first
// bytes place is plain text when it looks like text, else stays Unknown
// (which no filter reads).
TDocKind ContentKind(std::string_view name, const std::string& bytes) {
  const TDocKind kind = DetectKind(name, std::string_view(bytes).substr(0, 512));
  return kind == TDocKind::Unknown && LooksLikeText(bytes) ? TDocKind::Plain : kind;
}

// The name of a compressed file's content: without the compression's
// extension, ".tgz" becoming ".tar".
std::string InnerName(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".tgz") return path.substr(0, path.size() - 4) + ".tar";
  for (const char* c : {".gz", ".bz2", ".xz", ".z", ".lz", ".lzma", ".zst"})
    if (ext == c) return path.substr(0, path.size() - ext.size());
  return path;
}

}  // namespace

size_t PieceLength(std::string_view text, size_t pos) {
  size_t len = text.size() - pos;
  if (len <= kMaxPiece) return len;
  len = kMaxPiece;
  // Prefer to end after a blank in the last quarter of the piece.
  size_t cut = len;
  while (cut > kMaxPiece * 3 / 4) {
    const char c = text[pos + cut - 1];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') break;
    --cut;
  }
  if (cut > kMaxPiece * 3 / 4) return cut;
  while (len > 1 && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) --len;
  return len;
}

namespace {

std::string CleanPiece(std::string_view text) {
  std::string piece(text);
  for (char& c : piece) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 32 && u != '\t' && u != '\n' && u != '\r') || u == 127) c = ' ';
  }
  return piece;
}

}  // namespace

std::deque<std::string> SplitIntoPieces(const std::string& text) {
  std::deque<std::string> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t len = PieceLength(text, pos);
    pieces.push_back(CleanPiece(std::string_view(text).substr(pos, len)));
    pos += len;
  }
  return pieces;
}

TExtractorServer::TExtractorServer(int fd, TServerOptions options) : fd_(fd), options_(std::move(options)) {}
TExtractorServer::~TExtractorServer() = default;

int TExtractorServer::Run() {
  if (!WriteFrame(fd_, kMsgInit, 0)) return 0;
  Frame frame;
  for (;;) {
    const ReadStatus status = ReadFrame(fd_, frame);
    if (status == ReadStatus::Closed) return 0;
    if (status == ReadStatus::Refused) continue;
    switch (frame.msg) {
      case kMsgCopyData:
        OnRequest(frame.code, frame.data);
        break;
      case kMsgNext:
        try {
          OnNext();
        } catch (const std::bad_alloc&) {
          DropText();
          walker_.reset();
          SendError(kErrNoMemory);
        }
        break;
      case kMsgAbort:
        active_ = false;
        DropText();
        walker_.reset();
        break;
      case kMsgClose:
        return 0;
      default:
        break;
    }
  }
}

void TExtractorServer::OnRequest(uint32_t code, const std::string& data) {
  // A new request replaces whatever was still open.
  DropText();
  walker_.reset();
  prepared_ = false;
  error_ = 0;
  code_ = code;
  active_ = true;
  if (!ParseRequestData(data, path_, extensions_)) error_ = kErrBadRequest;
  WriteFrame(fd_, kMsgAnswer, 1);
}

void TExtractorServer::Prepare() {
  prepared_ = true;
  if (error_) return;
  if (options_.probe) {
    TExtractResult r;
    if (options_.probe(path_, r)) {
      error_ = r.error;
      if (!error_) source_ = WholeTextSource(std::move(r.text));
      return;
    }
  }
  std::string bytes;
  error_ = ReadDocumentFile(path_, (code_ & kCodeInvertedBit) != 0, kMaxDocumentBytes, bytes);
  if (error_) return;
  const uint32_t mode = code_ & ~kCodeInvertedBit;
  if (mode != kCodeExtract) {
    source_ = WholeTextSource(DecodeToUtf8(bytes));
    return;
  }
  const TDocKind kind = ContentKind(path_, bytes);
  if (kind != TDocKind::Archive) {
    source_ = OpenTextSource(kind, std::move(bytes), error_);
    return;
  }
  walker_ = std::make_unique<TArchiveWalker>(std::move(bytes));
  damaged_ = false;
  error_ = walker_->Open();
  if (error_ || !walker_->IsCompressedFile()) {
    if (error_) walker_.reset();
    return;
  }
  // A single compressed file: its text is that of its content, by the name
  // without the compression's extension ("notes.txt.gz" holds "notes.txt").
  std::string content;
  error_ = walker_->ReadData(kMaxMemberBytes, content);
  walker_.reset();
  if (error_) return;
  const TDocKind inner = ContentKind(InnerName(path_), content);
  if (inner == TDocKind::Archive || inner == TDocKind::Unknown) return;
  source_ = OpenTextSource(inner, std::move(content), error_);
}

void TExtractorServer::LoadMemberText(const TArchiveMember& member) {
  if (member.encrypted || !ExtensionListed(extensions_, member.name)) return;
  std::string data;
  bool too_large = false;
  if (walker_->ReadData(kMaxMemberBytes, data, &too_large) != 0) {
    // A member that cannot be read whole means a damaged archive; one above
    // the limit only goes without text.
    if (!too_large) damaged_ = true;
    return;
  }
  const TDocKind kind = ContentKind(member.name, data);
  if (kind == TDocKind::Archive) return;  // members of members are not opened
  uint32_t error = 0;
  source_ = OpenTextSource(kind, std::move(data), error);
}

void TExtractorServer::OnNext() {
  if (!active_) {
    SendEnd();
    return;
  }
  // Each answer has the processor budget afresh: a big document is read
  // a piece at a time, and only a piece that takes too long ends it.
  if (options_.cpu_seconds) StartCpuBudget(options_.cpu_seconds);
  if (!prepared_) Prepare();
  if (error_) {
    SendError(error_);
    return;
  }
  if (SendPiece()) return;
  if (walker_) {
    TArchiveMember member;
    uint32_t error = 0;
    while (walker_->Next(member, error)) {
      // A member whose path the program could not take in is passed over:
      // its text would otherwise be filed under the member before it.
      const std::string full = path_ + "/" + member.name;
      if (full.size() > kMaxMemberPath) continue;
      // The member's text is read now and sent with the following "next"s.
      WriteFrame(fd_, kMsgCopyData, kCodeMember, MakeMemberData(member.packed_date, member.size, full));
      LoadMemberText(member);
      return;
    }
    walker_.reset();
    // The members before the damage keep their text; the archive is reported
    // damaged.
    if (error || damaged_) {
      SendError(error ? error : kErrCorrupt);
      return;
    }
  }
  SendEnd();
}

void TExtractorServer::DropText() {
  source_.reset();
  pending_.clear();
  sent_ = 0;
}

bool TExtractorServer::SendPiece() {
  // Enough text for a whole piece, or all that is left.
  while (source_ && pending_.size() - sent_ <= kMaxPiece) {
    if (sent_ > 0) {
      pending_.erase(0, sent_);
      sent_ = 0;
    }
    if (!source_->Next(pending_)) source_.reset();
  }
  if (sent_ >= pending_.size()) {
    pending_.clear();
    sent_ = 0;
    return false;
  }
  const size_t len = PieceLength(pending_, sent_);
  WriteFrame(fd_, kMsgCopyData, kCodeText, CleanPiece(std::string_view(pending_).substr(sent_, len)));
  sent_ += len;
  return true;
}

bool TExtractorServer::SendError(uint32_t error) {
  active_ = false;
  std::string data;
  PutU32(data, error);
  return WriteFrame(fd_, kMsgCopyData, kCodeError, data);
}

bool TExtractorServer::SendEnd() {
  active_ = false;
  return WriteFrame(fd_, kMsgCopyData, kCodeEndOfText);
}

void LowerOwnPriority() {
  // The lowest nice value, not the idle scheduling policy: a nice-19 process
  // still gets a small share of a processor that other programs keep busy,
  // where an idle-policy one gets next to nothing and a document would wait
  // for hours. The I/O priority is the lowest of the best-effort class for
  // the same reason (the idle class waits for a quiet disk).
  ::setpriority(PRIO_PROCESS, 0, 19);
  // ioprio_set(IOPRIO_WHO_PROCESS, self, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7)).
  constexpr int kWhoProcess = 1;
  constexpr int kClassBestEffort = 2;
  constexpr int kClassShift = 13;
  constexpr int kLowestLevel = 7;
  ::syscall(SYS_ioprio_set, kWhoProcess, 0, (kClassBestEffort << kClassShift) | kLowestLevel);
}

}  // namespace j8::extract
