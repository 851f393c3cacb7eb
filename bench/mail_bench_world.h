/*
 * Prepares the process so that a mail pass can write into a real index, then drives the pass to
 * its end and times it. World's constructor loads the engine, installs BenchHost and opens the
 * database; the host hands out World's adapter to code that asks for ALL_DB. RunPass then calls
 * the pass slice by slice on the calling thread, flushing now and then and once more at the end.
 * The host, the thread role and HOME are set for the whole process, so only one World may live at
 * a time.
 */
#pragma once
// What the mail benchmarks share: a scan host that keeps no logs, the engine
// and the combined database in a temporary folder, and generated messages.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/attachments.h"
#include "mail/mozilla_scanner.h"
#include "mail/mime_message.h"
#include "scan/conduit.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"

namespace j8::bench {

namespace fs = std::filesystem;


class BenchHost : public j8::TDefaultScanHost {
 public:
  void WriteLogLine(const std::string&) override {}
  void WriteScanLog(const std::string&, int, const std::string&) override {}
  std::string DataPath() override { return data_path; }
  // The adapter is not owned. It is null until World has opened the database, and other ids get
  // null as well.
  j8::IScanDatabase* DatabaseFromId(int id) override { return id == j8::ALL_DB ? adapter : nullptr; }
  std::string data_path;
  j8::IScanDatabase* adapter = nullptr;
};

inline const char* const kWords[] = {"meeting", "budget",  "project", "review",  "draft",    "report",  "quarter",
                              "figures", "customer", "schedule", "release", "update",  "question", "answer",
                              "please",  "thanks",  "tomorrow", "office",  "invoice", "payment", "travel",
                              "hotel",   "flight",  "agenda",  "minutes", "design",  "server",  "backup"};

inline std::string Words(std::mt19937& rng, size_t bytes) {
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  size_t col = 0;
  while (out.size() < bytes) {
    const std::string w = kWords[pick(rng)];
    out += w;
    col += w.size() + 1;
    // `col` counts the separator too. A line breaks after the word that takes it past 70, so with
    // words of at most 8 letters a line has no more than 78 characters.
    if (col > 70) {
      out += "\n";
      col = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

// A message of realistic size (LF line ends), a tenth with an attachment.
inline std::string MakeMessage(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> body_size(500, 6000), person(0, 499);
  const int from = person(rng), to = person(rng);
  std::string m = "Message-ID: <" + std::to_string(n) + "." + std::to_string(rng()) + "@example.org>\n";
  m += "From: Person " + std::to_string(from) + " <user" + std::to_string(from) + "@example.org>\n";
  m += "To: Person " + std::to_string(to) + " <user" + std::to_string(to) + "@example.com>\n";
  // Words(rng, 30) stops at 38 characters at the latest, before its first line break is due, so
  // the subject stays on one header line. The number after it keeps subjects distinct.
  m += "Subject: " + Words(rng, 30).substr(0, 40) + " " + std::to_string(n) + "\n";
  m += "Date: Mon, " + std::to_string(1 + n % 28) + " Jan 2004 " + std::to_string(n % 24) + ":00:00 +0100\n";
  m += "MIME-Version: 1.0\n";
  const std::string body = Words(rng, static_cast<size_t>(body_size(rng)));
  if (n % 10 != 0) return m + "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n\n";
  // Made at the first message with an attachment and kept for the whole process, so encoding is
  // paid for once. They draw from the caller's rng, which shifts what the messages after that one
  // contain.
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

// The engine and the combined database in a temporary folder, on this
// thread as the scanner thread.
struct World {
  explicit World(const char* name) {
    // mkdtemp needs the six X at the end and overwrites them in place, hence a string of its own
    // that can be written to.
    std::string templ = (fs::temp_directory_path() / (std::string("j8-") + name + "-bench-XXXXXX")).string();
    base = mkdtemp(templ.data());
    // Code that looks under HOME now finds the temporary folder and not the user's own mail or
    // settings.
    setenv("HOME", base.c_str(), 1);
    std::string why;
    // The engine is looked for beside the benchmark program itself, whatever the working folder
    // is.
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
    // The adapter was built on *db, so it goes first, and the database goes before the engine is
    // released. The folder is deleted last, after its users are gone.
    adapter.reset();
    db.reset();
    j8::ReleaseEngine();
    j8::SetScanHost(nullptr);
    fs::remove_all(base);
  }
  void Flush() {
    // False means that no flush was started, so there is nothing to wait for. Otherwise FlushIdle
    // is called until it reports the end, which makes the flush complete on return.
    if (!db->MaybeStartFlush()) return;
    bool done = true;
    while (!db->FlushIdle(done)) {
    }
  }
  // One pass of a mail-file scanner in its slices, with the engine's flush
  // between, after `open` (false: not run); its seconds, the parts on
  // stderr.
  template <class Pass, class Open>
  double RunPass(Pass& pass, Open open) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The 0 stands for "not run", so a caller has to test for it before dividing by the seconds.
    if (!open()) return 0;
    pass.Init();
    const auto inited = Clock::now();
    int slices = 0;
    while (!j8::RunMBoxPassSlice(pass, 30))
      if (++slices % 50 == 0) Flush();
    // The last slices may leave attachments in the queue. They are drained before the final flush
    // so that their items are part of it.
    while (j8::AttachmentQueueStep()) {
    }
    const auto stepped = Clock::now();
    Flush();
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(stderr, "  (set-up %.2f s, %d folders read in %.2f s, final flush %.2f s)\n", secs(start, inited),
                 pass.FoldersRead, secs(inited, stepped), secs(stepped, Clock::now()));
    return secs(start, Clock::now());
  }
  std::string base;
  BenchHost host;
  std::unique_ptr<j8::TAllDatabase> db;
  std::unique_ptr<j8::TScanDatabaseAdapter> adapter;
};

}  // namespace j8::bench
