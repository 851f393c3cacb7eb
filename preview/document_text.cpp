/*
 * Gets a document's text from a child extraction process or, when no program can be executed, from
 * the same readers on the calling thread. The child's messages arrive through a callback that
 * pushes them into a TReplies queue, and the blocked caller takes them out one by one. The
 * exchange has a fixed order: the child's ready message, one request naming the file, then one
 * post per further reply until an error, an end code or the size limit. A failed launch, a
 * time-out or a cancel gives error -1.
 */
#include "preview/document_text.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "extractor/document.h"
#include "extractor/protocol.h"
#include "platform/viewer/io_redirect.h"
#include "scan/text_access_process.h"

namespace j8 {
namespace {

namespace ex = j8::extract;

std::atomic<int> g_running{0};

// Counts a read for as long as it is in scope, so the count falls again on every return path of
// ReadDocumentText.
struct TRunning {
  TRunning() { ++g_running; }
  ~TRunning() { --g_running; }
};

// The replies of one process, handed from its reader thread.
class TReplies {
 public:
  void Push(TScannerMessage m) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(m));
    }
    cv_.notify_one();
  }
  // The next reply; false when none came within `timeout_ms`, the process
  // died or the request was cancelled.
  bool Next(ITextExtractorProcess& process, int timeout_ms, const std::atomic<bool>* cancel, TScannerMessage& out) {
    // The deadline is fixed once, so the short waits and early wake-ups below do not extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    for (;;) {
      // Replies already queued are handed out before a cancel, a death or the deadline is looked
      // at, so the last replies of a process that has ended are not lost.
      if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
      }
      if ((cancel && *cancel) || process.Died() || std::chrono::steady_clock::now() >= until) return false;
      // Short waits: a cancel or the process's death is seen within them.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TScannerMessage> queue_;
};

TDocumentText ReadInProcess(const TDocumentTextRequest& r) {
  TDocumentText out;
  std::string bytes;
  if (!plat::ReadAllThrough(r.path, r.inverted, bytes)) {
    out.error = static_cast<int>(ex::kErrOpen);
    return out;
  }
  const ex::TDocKind kind = ex::DetectKind(r.path, std::string_view(bytes).substr(0, 512));
  ex::TExtractResult result = ex::ExtractDocument(kind, bytes);
  out.error = static_cast<int>(result.error);
  out.text = std::move(result.text);
  if (out.text.size() > r.max_bytes) out.text.resize(r.max_bytes);
  return out;
}

}  // namespace

int DocumentTextReadsRunning() { return g_running; }

TDocumentText ReadDocumentText(const TDocumentTextRequest& r) {
  const TRunning running;
  if (r.program.empty() || ::access(r.program.c_str(), X_OK) != 0) return ReadInProcess(r);
  TDocumentText out;
  out.error = -1;
  // Shared with the launch callback, which may hold the queue longer than this call lasts.
  auto replies = std::make_shared<TReplies>();
  std::string error;
  std::unique_ptr<ITextExtractorProcess> process =
      NewChildLauncher()->Launch(r.program, "", [replies](TScannerMessage m) { replies->Push(std::move(m)); }, error);
  if (!process) return out;
  TScannerMessage m;
  // The process announces itself once it is confined and ready.
  if (!replies->Next(*process, r.timeout_ms, r.cancel, m) || m.Msg != kWmTextAccess) {
    process->Kill();
    return out;
  }
  std::string data = r.path;
  data.push_back('\0');
  data.push_back('\0');  // no archive members are wanted
  const uint32_t code = ex::kCodeExtract | (r.inverted ? ex::kCodeInvertedBit : 0u);
  if (process->SendRequest(code, data, r.timeout_ms) != 1) {
    process->Kill();
    return out;
  }
  for (;;) {
    if (!process->Post(ex::kMsgNext) || !replies->Next(*process, r.timeout_ms, r.cancel, m)) {
      process->Kill();
      out.error = -1;
      return out;
    }
    if (m.Msg != kWmCopyData) continue;
    if (m.CopyDataCode == ex::kCodeText) {
      out.text += m.CopyData;
      if (out.text.size() >= r.max_bytes) {
        out.text.resize(r.max_bytes);
        break;
      }
    } else if (m.CopyDataCode == ex::kCodeError) {
      out.error = static_cast<int>(ex::GetU32(m.CopyData, 0));
      break;
    } else if (m.CopyDataCode == ex::kCodeMember) {
      continue;
    } else if (m.CopyDataCode > 128) {
      out.error = 0;
      break;
    }
  }
  // Reaching max_bytes leaves the loop with -1 still set; a text cut there counts as success.
  if (out.error == -1) out.error = 0;
  process->Close(1000);
  return out;
}

}  // namespace j8
