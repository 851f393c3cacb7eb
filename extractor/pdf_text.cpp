// PDF through poppler.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <sched.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text_utils.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"

namespace j8::extract {
namespace {

void QuietPoppler(const std::string&, void*) {}

// Whether the UTF-8 text at `pos` begins with a lower-case letter.
bool StartsLowerCase(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  const char32_t c = DecodeUtf8Char(text, pos);
  return u_islower(static_cast<UChar32>(c)) != 0;
}

// Whether the UTF-8 text before `end` ends in a letter and a hyphen (ASCII,
// U+2010 or a soft hyphen); `hyphen` gets the hyphen's length in bytes.
bool EndsInHyphenatedLetter(std::string_view text, size_t end, size_t& hyphen) {
  for (std::string_view h : {std::string_view("-"), std::string_view("\u2010"), std::string_view("\u00AD")}) {
    if (end < h.size() + 1 || text.substr(end - h.size(), h.size()) != h) continue;
    size_t start = end - h.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    if (u_isalpha(static_cast<UChar32>(DecodeUtf8Char(text, pos))) == 0) return false;
    hyphen = h.size();
    return true;
  }
  return false;
}

}  // namespace

std::string JoinHyphenatedLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    // Blanks at the line's end do not count.
    size_t last = end;
    while (last > line && (text[last - 1] == ' ' || text[last - 1] == '\r')) --last;
    size_t next = end + 1;
    while (next < text.size() && text[next] == ' ') ++next;
    size_t hyphen = 0;
    if (end < text.size() && EndsInHyphenatedLetter(text.substr(0, last), last, hyphen) &&
        last - hyphen > line && StartsLowerCase(text, next)) {
      out.append(text, line, last - hyphen - line);
      line = next;
      continue;
    }
    out.append(text, line, end - line);
    if (end < text.size()) out.push_back('\n');
    line = end + 1;
  }
  return out;
}

namespace {

// Pages converted ahead of the one asked for, at most.
constexpr int kPagesAhead = 32;
// Pages each thread is given at least: a thread parses the document for
// itself, which a few pages do not repay.
constexpr int kPagesPerThread = 24;
constexpr unsigned kMaxThreads = 4;

// The processors this process may run on (its affinity, which a pinned
// program passes on): threads beyond them only parse the document again.
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::unique_ptr<poppler::document> LoadPdf(const std::string& bytes) {
  return std::unique_ptr<poppler::document>(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
}

std::string PageText(poppler::document& doc, int index) {
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (!page) return "\n";
  // Reading order: the columns of a page one after the other.
  const poppler::byte_array utf8 =
      page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::string text = JoinHyphenatedLines(std::string_view(utf8.data(), utf8.size()));
  text.push_back('\n');
  return text;
}

// The pages in order. With threads, each thread parses the document for
// itself (one parsed document is not shared between threads) and takes the
// next page not yet taken, within kPagesAhead of the page the reader waits
// for; without, the reader converts each page when it asks for it.
class TPdfText final : public TTextSource {
 public:
  explicit TPdfText(std::string bytes) : bytes_(std::move(bytes)) {}

  // Parses the document: 0, kErrCorrupt or kErrEncrypted.
  uint32_t Open(int threads) {
    doc_ = LoadPdf(bytes_);
    if (!doc_) {
      // Poppler refuses an encrypted file it cannot open without a password
      // at load time; tell that apart from damage by its trailer.
      return bytes_.find("/Encrypt") != std::string::npos ? kErrEncrypted : kErrCorrupt;
    }
    if (doc_->is_locked()) return kErrEncrypted;
    pages_ = doc_->pages();
    if (threads < 0) {
      const unsigned cores = UsableProcessors();
      threads = std::min({static_cast<int>(std::clamp(cores / 2, 1u, kMaxThreads)), pages_ / kPagesPerThread});
      if (threads == 1) threads = 0;
    }
    for (int t = 0; t < threads; ++t) workers_.emplace_back([this, t] { Work(t == 0); });
    return 0;
  }

  ~TPdfText() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& w : workers_) w.join();
  }

  bool Next(std::string& out) override {
    if (given_ >= pages_) return false;
    if (workers_.empty()) {
      out += PageText(*doc_, given_++);
      return true;
    }
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_.contains(given_); });
    auto it = ready_.find(given_);
    out += it->second;
    ready_.erase(it);
    ++given_;
    lock.unlock();
    wake_.notify_all();
    return true;
  }

 private:
  void Work(bool first) {
    // The first thread reads the document parsed at the start; the others
    // parse their own.
    std::unique_ptr<poppler::document> own;
    poppler::document* doc = first ? doc_.get() : nullptr;
    for (;;) {
      int page;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || taken_ >= pages_ || taken_ < given_ + kPagesAhead; });
        if (stop_ || taken_ >= pages_) return;
        page = taken_++;
      }
      std::string text;
      try {
        if (!doc) {
          own = LoadPdf(bytes_);
          doc = own.get();
        }
        text = doc ? PageText(*doc, page) : "\n";
      } catch (...) {
        text = "\n";  // a page that cannot be read has no text
      }
      {
        std::lock_guard lock(mutex_);
        ready_.emplace(page, std::move(text));
      }
      ready_cv_.notify_all();
    }
  }

  const std::string bytes_;  // poppler reads the document in place
  std::unique_ptr<poppler::document> doc_;
  int pages_ = 0;
  int given_ = 0;  // the next page the reader gets
  std::mutex mutex_;
  std::condition_variable wake_, ready_cv_;
  int taken_ = 0;  // the next page a thread takes
  bool stop_ = false;
  std::map<int, std::string> ready_;
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<TTextSource> OpenPdfText(std::string bytes, uint32_t& error, int threads) {
  // Damaged files make poppler talk on stderr; the error code says enough.
  // Set once: the threads of an earlier document may still be reading.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(QuietPoppler, nullptr); });
  auto source = std::make_unique<TPdfText>(std::move(bytes));
  error = source->Open(threads);
  if (error) return nullptr;
  return source;
}

TExtractResult ExtractPdf(const std::string& bytes) {
  uint32_t error = 0;
  std::unique_ptr<TTextSource> source = OpenPdfText(bytes, error);
  if (!source) return {error, {}};
  TExtractResult result;
  while (source->Next(result.text)) {
  }
  return result;
}

}  // namespace j8::extract
