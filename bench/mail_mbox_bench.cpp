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
#include "bench/mail_bench_world.h"
#include "mail/mozilla_scanner.h"
#include "scan/conduit.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 10;
using j8::bench::MakeMessage;
using j8::bench::World;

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
  for (int i = 0; i < n; ++i)
    files[static_cast<size_t>(i % kFolders)] << "From - Mon Jan  5 09:00:05 2004\nX-Mozilla-Status: 000"
                                             << (i % 3 ? "1" : "0") << "\nX-Mozilla-Status2: 00000000\n"
                                             << MakeMessage(rng, i);
  return (local / "Folder3").string();
}

double RunPass(World& w, j8::TNetscapeEmailScanner& scanner) {
  j8::TIncrementalNetscape pass(scanner);
  return w.RunPass(pass, [] { return true; });
}

}  // namespace

int main() {
  World w("mbox");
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
