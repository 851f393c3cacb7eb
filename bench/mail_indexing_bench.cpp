// Mail indexing through the e-mail scanner base into the real engine:
// generated messages of realistic sizes (a tenth with an attachment) are
// parsed by the MIME reader, checked by the duplicate rule, their
// attachments queued and added as child items, and the messages added, in
// the scanner's slices called in a loop with the engine's flush between
// them. Printed for 5,000 and 50,000 messages (each into a fresh database):
//   mail n=50000 indexed: 2500 msgs/s, resident 180 MB
// Then the bad inputs, each with its time and the resident memory after it.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/str_utils.h"
#include "base/zip_reader.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/mime_message.h"
#include "scan/conduit.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "testing/zip_bomb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The second field of statm is the resident size in pages: 46,080 pages of 4,096 bytes give 180
// MB. If the file cannot be read the result is 0.
long ResidentMb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

class BenchHost : public j8::TDefaultScanHost {
 public:
  void WriteLogLine(const std::string&) override {}
  std::string DataPath() override { return data_path; }
  j8::IScanDatabase* DatabaseFromId(int id) override { return id == j8::ALL_DB ? adapter : nullptr; }
  std::string data_path;
  j8::IScanDatabase* adapter = nullptr;
};

const char* const kWords[] = {
    "meeting", "budget", "project", "review", "draft", "report", "quarter", "figures", "customer", "schedule",
    "release", "update", "question", "answer", "please", "thanks", "tomorrow", "office", "invoice", "payment",
    "travel", "hotel", "flight", "agenda", "minutes", "design", "server", "backup", "network", "contract",
    "proposal", "deadline", "holiday", "family", "weekend", "dinner", "garden", "market", "school", "music"};

std::string Words(std::mt19937& rng, size_t bytes) {
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  size_t col = 0;
  while (out.size() < bytes) {
    const std::string w = kWords[pick(rng)];
    out += w;
    col += w.size() + 1;
    if (col > 70) {
      out += "\n";
      col = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string MakeMessage(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> body_size(500, 6000), person(0, 499);
  const int from = person(rng), to = person(rng);
  std::string m = "Return-Path: <user" + std::to_string(from) + "@example.org>\n";
  m += "Received: from mx" + std::to_string(n % 7) + ".example.org by mail.example.com; Mon, 5 Jan 2004 09:00:05 +0000\n";
  m += "Message-ID: <" + std::to_string(n) + "." + std::to_string(rng()) + "@example.org>\n";
  m += "From: Person " + std::to_string(from) + " <user" + std::to_string(from) + "@example.org>\n";
  m += "To: Person " + std::to_string(to) + " <user" + std::to_string(to) + "@example.com>\n";
  // With words of at most 8 letters, Words(rng, 30) ends by 38 characters, before a line break is
  // due, so the header is not broken in two.
  m += "Subject: " + Words(rng, 30).substr(0, 40) + " " + std::to_string(n) + "\n";
  m += "Date: Mon, " + std::to_string(1 + n % 28) + " Jan 2004 " + std::to_string(n % 24) + ":00:00 +0100\n";
  m += "MIME-Version: 1.0\n";
  const std::string body = Words(rng, static_cast<size_t>(body_size(rng)));
  if (n % 10 != 0) return m + "Content-Type: text/plain; charset=utf-8\n\n" + body;
  std::uniform_int_distribution<int> att_size(10000, 120000);
  m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(n) + "\"\n\n";
  m += "--b" + std::to_string(n) + "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
  // A few attachment texts, made once: the time measured is the reader's.
  static std::vector<std::string> attachments;
  // The list outlives the run. The first run draws these texts from its scanner's rng_ and the
  // second does not, so from message 1 on the two runs contain different messages although both
  // start from the same seed.
  if (attachments.empty())
    for (int i = 0; i < 16; ++i) attachments.push_back(j8::Base64Encode(Words(rng, static_cast<size_t>(att_size(rng))), true));
  m += "--b" + std::to_string(n) + "\nContent-Type: text/plain; name=\"notes" + std::to_string(n) +
       ".txt\"\nContent-Transfer-Encoding: base64\n\n" + attachments[static_cast<size_t>(n / 10) % attachments.size()];
  m += "--b" + std::to_string(n) + "--\n";
  return m;
}

// Reads its messages the way the file-based readers do.
class BenchMailScanner : public j8::TEmailScanner {
 public:
  explicit BenchMailScanner(int count) : j8::TEmailScanner(4), count_(static_cast<size_t>(count)), message_(true) {}
  bool IsClientInstalled() override { return true; }
  bool Finished() const { return finished_; }

  // Does one small step per call and is called until Finished(). A message passes through making
  // and parsing, the duplicate decision, queueing of its attachments, the attachment steps and the
  // adding. A return before next_ moves on means "try the same message again at the next call";
  // prepared_ then keeps the parsed message and its decision. A message without attachments can
  // pass through in a single call.
  void OnScanIdle(bool&) override {
    if (!begun_) {
      BeginFolder(kFolder, "default", "");
      begun_ = true;
    }
    if (next_ < count_) {
      // Without this guard a retry would draw a different message from rng_ and decide about
      // duplicates again.
      if (!prepared_) {
        // Made as it is read, so that the resident memory is the reader's.
        raw_ = MakeMessage(rng_, static_cast<int>(next_));
        message_.Clear();
        j8::FillEmailFromRawMessage(message_, raw_);
        message_.Client = "Mozilla";
        message_.FolderPath = kFolder;
        message_.Profile = "default";
        message_.ReadState = "Read";
        // Comes after ReadState is set, because the checksum covers it.
        message_.Uid = Uid(message_);
        // Uid is passed as a function too, since its result changes with DuplicateCount.
        decision_ = j8::DecideEmailDuplicates(*this, message_, Uid, j8::IsSameEmailItem);
        prepared_ = true;
      }
      // With any other decision the message is not added, and the scanner moves on to the next
      // one.
      if (decision_ == j8::TEmailDecision::kNew) {
        if (!message_.AttachmentsDone) {
          bool skipped = false;
          std::string names;
          j8::QueueMessageAttachments(message_, skipped, names);
          // Not all attachments could be queued in this call. The names gathered so far are
          // dropped, and only those of the call that completes the queueing are stored.
          if (!message_.AttachmentsDone) return;
          message_.AttachmentNames = names;
        }
        // One step per call, as long as the queue has work. The message itself is added only after
        // that, so its attachments are dealt with before it.
        if (j8::AttachmentQueueStep()) return;
        auto* db = j8::DatabaseFromId(j8::ALL_DB);
        j8::plat::ComPtr<j8::IJ8OneUse> token;
        // Both a refused token and a result other than iarKeptAll leave next_ where it is, so the
        // message is offered again and not lost.
        if (!db->CanModifyIndex(token) || db->AddToIndex(token.Get(), message_, false) != j8::iarKeptAll) return;
      }
      ++next_;
      prepared_ = false;
      return;
    }
    // The folder is closed only when the queue has nothing left to do.
    if (j8::AttachmentQueueStep()) return;
    EndFolder();
    finished_ = true;
  }

 private:
  static constexpr const char* kFolder = "Thunderbird\\default\\Inbox";
  // A checksum over the header lines, the read state and, for a repeated message, its count:
  // "Read" with a DuplicateCount of 2 ends the input in "Read#2". A count of 0 adds nothing. The
  // body is not covered, so messages that differ only there get the same value.
  static uint32_t Uid(j8::TEmailMessage& m) {
    std::string headers;
    for (const std::string& h : m.Mime->HeaderLines) headers += h + "\r\n";
    return j8::StrCrc32(headers + m.ReadState + (m.DuplicateCount ? "#" + std::to_string(m.DuplicateCount) : ""));
  }
  size_t count_;
  std::mt19937 rng_{12345};
  std::string raw_;
  j8::TEmailMessage message_;
  size_t next_ = 0;
  bool begun_ = false, prepared_ = false, finished_ = false;
  j8::TEmailDecision decision_ = j8::TEmailDecision::kNew;
};

struct World {
  // Opens no database: FreshDatabase has to be called before Flush or an indexing run.
  World() {
    std::string templ = (fs::temp_directory_path() / "j8-mail-bench-XXXXXX").string();
    base = mkdtemp(templ.data());
    std::string why;
    if (!j8::LoadEngineFrom(fs::read_symlink("/proc/self/exe").parent_path().string(), &why)) {
      std::fprintf(stderr, "engine: %s\n", why.c_str());
      std::exit(1);
    }
    j8::SetScanHost(&host);
    j8::ResetVarConduitsForTesting();
    j8::MarkCurrentThread(j8::ThreadRole::Scanner);
  }
  ~World() {
    // The adapter refers to the database and the database works on the engine, so they are given
    // up in that order, and the folder is removed last.
    adapter.reset();
    db.reset();
    j8::ReleaseEngine();
    j8::SetScanHost(nullptr);
    fs::remove_all(base);
  }
  void FreshDatabase(const std::string& name) {
    // The old pair is closed before the new one opens. Each run passes a name of its own, such as
    // "n5000", so its folder and database start out empty. The host keeps a plain pointer, which
    // must be set again for every new adapter.
    adapter.reset();
    db.reset();
    host.data_path = base + "/" + name;
    fs::create_directories(host.data_path);
    db = std::make_unique<j8::TAllDatabase>(j8::ALL_DB, "All", "all", host.data_path);
    db->LoadNow();
    adapter = std::make_unique<j8::TScanDatabaseAdapter>(*db);
    host.adapter = adapter.get();
  }
  void Flush() {
    // If a flush was started, this waits for its end, so the flush falls within the caller's
    // measured time.
    if (!db->MaybeStartFlush()) return;
    bool done = true;
    while (!db->FlushIdle(done)) {
    }
  }
  std::string base;
  BenchHost host;
  std::unique_ptr<j8::TAllDatabase> db;
  std::unique_ptr<j8::TScanDatabaseAdapter> adapter;
};

void IndexRun(World& w, int n) {
  w.FreshDatabase("n" + std::to_string(n));
  // The clock starts after the database has been opened. It stops after the last flush and the
  // scanner's destruction, so both count.
  const auto start = Clock::now();
  {
    BenchMailScanner scanner(n);
    scanner.Start();
    int slices = 0;
    while (!scanner.Finished()) {
      bool done = true;
      scanner.OnScanIdle(done);
      // Counted in slices, not messages: one message with an attachment can use up several.
      if (++slices % 20000 == 0) w.Flush();
    }
    w.Flush();
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Item numbers start at 0, so the last number plus one is the count.
  const int items = w.db->GetLastItemNum() + 1;
  std::printf("mail n=%d indexed: %.0f msgs/s, resident %ld MB\n", n, n / secs, ResidentMb());
  std::fprintf(stderr, "  (%d items with the attachments, %.2f s)\n", items, secs);
}

// One bad input through the reader: its time and the resident memory after.
template <class F>
void BadInput(const char* what, F run) {
  const auto start = Clock::now();
  // By the time memory is read, the locals of `run` have been destroyed, so the figure shows what
  // stays resident after the input and not the peak.
  run();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("mail bad input %s: %.0f ms, resident %ld MB\n", what, ms, ResidentMb());
}

void BadInputs(World& w) {
  BadInput("100 MB message", [] {
    std::string m = "From: a@x\nSubject: big\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n--b\n"
                    "Content-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n";
    // 76 base64 characters decode to 57 bytes, so the 100 MB of lines hold about 74 MB of data. No
    // closing boundary follows, which leaves the part to run to the end of the input.
    const std::string line = std::string(76, 'A') + "\n";
    while (m.size() < 100u * 1024 * 1024) m += line;
    j8::TEmailMessage e(true);
    j8::FillEmailFromRawMessage(e, m);
    // Decoding is asked for explicitly so that its time and memory belong to the measurement.
    for (j8::TMailPart* p : e.Mime->Attachments) p->Decode();
  });
  BadInput("10000 levels of nesting", [] {
    std::string m = "From: a@x\nSubject: deep\n";
    // Each round opens a multipart and its first part, whose headers are the next round's
    // Content-Type. None of the 10,000 boundaries is ever closed.
    for (int i = 0; i < 10000; ++i)
      m += "Content-Type: multipart/mixed; boundary=\"l" + std::to_string(i) + "\"\n\n--l" + std::to_string(i) + "\n";
    m += "Content-Type: text/plain\n\ndeepest\n";
    j8::TEmailMessage e(true);
    j8::FillEmailFromRawMessage(e, m);
  });
  BadInput("zip bomb (4 GB of zeros, 1 MB declared)", [&w] {
    const std::string path = w.base + "/bomb.zip";
    // The ull matters: 4000 << 20 is 4,194,304,000, too large for a 32-bit int.
    const std::string zip = j8::testing::MakeZipBomb(4000ull << 20, 1u << 20);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before it is unzipped.
    std::ofstream(path, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
    std::string out;
    j8::UnzipFile(path, "zeros.txt", true, false, out);
    if (!out.empty()) fs::remove(out);
  });
}

}  // namespace

int main() {
  World w;
  // All runs share one process, so the resident figure of a later one includes whatever the
  // earlier ones left behind.
  IndexRun(w, 5000);
  IndexRun(w, 50000);
  BadInputs(w);
  return 0;
}
