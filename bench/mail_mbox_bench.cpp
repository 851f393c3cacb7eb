// The mail-file scan of a generated Thunderbird profile (profiles.ini,
// prefs.js, ten LF mail files with .msf files beside them, 50,000 messages
// of realistic sizes, a tenth with an attachment) through the Mozilla-family
// pass into the real engine: the first scan, then a rescan after one message
// was appended to one folder (the other folders are skipped unread).
//   mbox n=50000 first scan: 2500 msgs/s
//   mbox n=50000 rescan one folder changed: 0.8 s
// On stderr: the changed folder's own cost (its messages read and found
// indexed), to set the rescan against.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/mime_message.h"
#include "mail/mozilla_scanner.h"
#include "scan/conduit.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 10;

class BenchHost : public j8::TDefaultScanHost {
 public:
  void WriteLogLine(const std::string&) override {}
  void WriteScanLog(const std::string&, int, const std::string&) override {}
  std::string DataPath() override { return data_path; }
  j8::IScanDatabase* DatabaseFromId(int id) override { return id == j8::ALL_DB ? adapter : nullptr; }
  std::string data_path;
  j8::IScanDatabase* adapter = nullptr;
};

const char* const kWords[] = {"meeting", "budget",  "project", "review",  "draft",    "report",  "quarter",
                              "figures", "customer", "schedule", "release", "update",  "question", "answer",
                              "please",  "thanks",  "tomorrow", "office",  "invoice", "payment", "travel",
                              "hotel",   "flight",  "agenda",  "minutes", "design",  "server",  "backup"};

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
  std::string m = "From - Mon Jan  5 09:00:05 2004\nX-Mozilla-Status: 000" + std::string(n % 3 ? "1" : "0") +
                  "\nX-Mozilla-Status2: 00000000\n";
  m += "Message-ID: <" + std::to_string(n) + "." + std::to_string(rng()) + "@example.org>\n";
  m += "From: Person " + std::to_string(from) + " <user" + std::to_string(from) + "@example.org>\n";
  m += "To: Person " + std::to_string(to) + " <user" + std::to_string(to) + "@example.com>\n";
  m += "Subject: " + Words(rng, 30).substr(0, 40) + " " + std::to_string(n) + "\n";
  m += "Date: Mon, " + std::to_string(1 + n % 28) + " Jan 2004 " + std::to_string(n % 24) + ":00:00 +0100\n";
  m += "MIME-Version: 1.0\n";
  const std::string body = Words(rng, static_cast<size_t>(body_size(rng)));
  if (n % 10 != 0) return m + "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n\n";
  static std::vector<std::string> attachments;
  if (attachments.empty())
    for (int i = 0; i < 16; ++i) attachments.push_back(j8::Base64Encode(Words(rng, 20000), true));
  m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(n) + "\"\n\n";
  m += "--b" + std::to_string(n) + "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
  m += "--b" + std::to_string(n) + "\nContent-Type: text/plain; name=\"notes" + std::to_string(n) +
       ".txt\"\nContent-Transfer-Encoding: base64\n\n" + attachments[static_cast<size_t>(n / 10) % 16];
  m += "--b" + std::to_string(n) + "--\n\n";
  return m;
}

struct World {
  World() {
    std::string templ = (fs::temp_directory_path() / "j8-mbox-bench-XXXXXX").string();
    base = mkdtemp(templ.data());
    setenv("HOME", base.c_str(), 1);
    std::string why;
    if (!j8::LoadEngineFrom(fs::read_symlink("/proc/self/exe").parent_path().string(), &why)) {
      std::fprintf(stderr, "engine: %s\n", why.c_str());
      std::exit(1);
    }
    host.data_path = base + "/data";
    fs::create_directories(host.data_path);
    j8::SetScanHost(&host);
    j8::ResetVarConduitsForTesting();
    j8::MarkCurrentThread(j8::ThreadRole::Scanner);
    db = std::make_unique<j8::TAllDatabase>(j8::ALL_DB, "All", "all", host.data_path);
    db->LoadNow();
    adapter = std::make_unique<j8::TScanDatabaseAdapter>(*db);
    host.adapter = adapter.get();
  }
  ~World() {
    adapter.reset();
    db.reset();
    j8::ReleaseEngine();
    j8::SetScanHost(nullptr);
    fs::remove_all(base);
  }
  void Flush() {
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

std::string MakeProfile(const std::string& home, int n) {
  const fs::path prof = fs::path(home) / ".thunderbird/bench.default";
  const fs::path local = prof / "Mail/Local Folders";
  fs::create_directories(local);
  std::ofstream(fs::path(home) / ".thunderbird/profiles.ini")
      << "[Profile0]\nName=default\nIsRelative=1\nPath=bench.default\nDefault=1\n";
  std::ofstream(prof / "prefs.js") << "user_pref(\"mail.server.server1.directory\", \"" << local.string()
                                   << "\");\nuser_pref(\"mail.server.server1.type\", \"none\");\n"
                                      "user_pref(\"mail.server.server1.name\", \"Local Folders\");\n";
  std::mt19937 rng(4242);
  std::vector<std::ofstream> files;
  for (int f = 0; f < kFolders; ++f) {
    files.emplace_back(local / ("Folder" + std::to_string(f)), std::ios::binary);
    std::ofstream(local / ("Folder" + std::to_string(f) + ".msf")) << "// <!-- <mdb:mork:z v=\"1.4\"/> -->";
  }
  for (int i = 0; i < n; ++i) files[static_cast<size_t>(i % kFolders)] << MakeMessage(rng, i);
  return (local / "Folder3").string();
}

// One pass of the scanner, in its slices, with the engine's flush between.
double RunPass(World& w, j8::TNetscapeEmailScanner& scanner) {
  const auto start = Clock::now();
  j8::TIncrementalNetscape pass(scanner);
  pass.Init();
  const auto inited = Clock::now();
  int slices = 0;
  while (!j8::RunMBoxPassSlice(pass, 30))
    if (++slices % 50 == 0) w.Flush();
  while (j8::AttachmentQueueStep()) {
  }
  const auto stepped = Clock::now();
  w.Flush();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::fprintf(stderr, "  (set-up %.2f s, %d folders read in %.2f s, final flush %.2f s)\n", secs(start, inited),
               pass.FoldersRead, secs(inited, stepped), secs(stepped, Clock::now()));
  return secs(start, Clock::now());
}

}  // namespace

int main() {
  World w;
  const int n = 50000;
  const std::string changed = MakeProfile(w.base, n);
  auto scanner = std::make_unique<j8::TNetscapeEmailScanner>();
  const double first = RunPass(w, *scanner);
  std::printf("mbox n=%d first scan: %.0f msgs/s\n", n, n / first);
  std::fprintf(stderr, "  (%d items with the attachments, %.2f s)\n", w.db->GetLastItemNum() + 1, first);

  std::ofstream(changed, std::ios::app) << "From - Tue Jan  6 09:00:00 2004\nX-Mozilla-Status: 0000\n"
                                           "From: late@example.org\nSubject: late arrival\n\nnew\n\n";
  const double rescan = RunPass(w, *scanner);
  std::printf("mbox n=%d rescan one folder changed: %.1f s\n", n, rescan);

  // The changed folder's own cost: the same folder read again, alone.
  {
    std::ofstream(changed, std::ios::app) << "From - Tue Jan  6 09:00:01 2004\nX-Mozilla-Status: 0000\n"
                                             "From: later@example.org\nSubject: later arrival\n\nnew\n\n";
    const auto start = Clock::now();
    j8::TMBoxFolder folder{changed, "Folder3", "Local Folders\\Folder3", "Thunderbird\\default", 2};
    j8::TNetscapeFolder reader(folder);
    j8::TEmailMessage m(true);
    int count = 0;
    while (reader.ReadMessage(m)) {
      m.Clear();
      m.Client = "Mozilla";
      m.Profile = folder.Profile;
      ++count;
    }
    std::fprintf(stderr, "  (the changed folder alone: %d messages read in %.2f s)\n", count,
                 std::chrono::duration<double>(Clock::now() - start).count());
  }
  scanner.reset();
  return 0;
}
