// Live mail: a Thunderbird profile of five folders (200 messages each) is
// indexed by the real scanner on the real scanner thread; then 20 messages
// are appended, one at a time and in turn to each folder, while nothing asks
// for a scan. Each is timed from its write to the moment a search finds it
// (the scanner watches the mail folders). Printed:
//   mail append to findable p95: 40 ms
//   mail append to findable median: 25 ms, slowest: 60 ms
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "mail/mail_seams.h"
#include "mail/mozilla_scanner.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 5;
constexpr int kSeedMessages = 200;
constexpr int kAppends = 20;
// An append that is not found by then enters the results at about 30,000 ms. It is not left out.
constexpr auto kGiveUp = std::chrono::seconds(30);

// An mbox entry: the "From - " line opens it and the blank line at the end parts it from the next,
// so messages can simply be written one after another. `n` gives each its own Message-ID.
std::string Message(const std::string& subject, int n) {
  return "From - Mon Jan  5 10:00:00 2004\nX-Mozilla-Status: 0001\nFrom: Person " + std::to_string(n % 50) +
         " <p" + std::to_string(n % 50) + "@example.org>\nTo: me@example.com\nSubject: " + subject +
         "\nMessage-ID: <" + std::to_string(n) + "@example.org>\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\n"
         "A short body about the budget, the meeting and the figures of message " + std::to_string(n) + ".\n\n";
}

bool Found(j8::TDatabase& db, const std::string& word) {
  // The lock is held only for this one search. Between two polls it is free for the other threads.
  // A null result or list counts as not found.
  j8::DBAccessLockHold hold;
  auto r = db.FindItems(j8::ftContainsPrefix, word, j8::mailfield::kSubjectAll);
  auto list = r ? r->GetItemList(nullptr) : nullptr;
  return list && list->Count() > 0;
}

}  // namespace

int main() {
  std::string templ = (fs::temp_directory_path() / "j8-mail-live-bench-XXXXXX").string();
  const fs::path base = mkdtemp(templ.data());
  const fs::path home = base / "home", data = base / "data";
  const fs::path prof = home / ".thunderbird/p.default";
  const fs::path local = prof / "Mail/Local Folders";
  fs::create_directories(local / "Inbox.sbd");
  fs::create_directories(data);
  setenv("HOME", home.c_str(), 1);
  std::ofstream(home / ".thunderbird/profiles.ini") << "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n";
  std::ofstream(prof / "prefs.js") << "user_pref(\"mail.server.server1.directory\", \"" << local.string()
                                   << "\");\nuser_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
                                      "user_pref(\"mail.server.server1.type\", \"none\");\n";
  // Thunderbird keeps the subfolders of Inbox in "Inbox.sbd", so Work and Lists are nested folders
  // and the other three are top-level ones.
  const std::vector<fs::path> folders = {local / "Inbox", local / "Sent", local / "Archive",
                                         local / "Inbox.sbd/Work", local / "Inbox.sbd/Lists"};
  int n = 0;
  for (const fs::path& f : folders) {
    std::ofstream out(f, std::ios::binary);
    // `n` runs on across the folders, so the seed messages are numbered 0 to 999 and the appended
    // ones continue from 1000.
    for (int i = 0; i < kSeedMessages; ++i, ++n) out << Message("seed message " + std::to_string(n), n);
  }

  std::string why;
  if (!j8::LoadEngineFrom(fs::read_symlink("/proc/self/exe").parent_path().string(), &why)) {
    std::fprintf(stderr, "engine: %s\n", why.c_str());
    return 1;
  }
  j8::MarkCurrentThread(j8::ThreadRole::UI);
  j8::DataPath = data.string();
  // DataPath must be set first, as the settings file is placed inside it.
  j8::AppSettings = std::make_unique<j8::TAdminIni>(j8::DataPath + "/state.ini");
  j8::TServicesScanHost host;
  j8::ResetVarConduitsForTesting();
  j8::ResetScannerThreadForTesting();
  j8::InstallIndexBinding(host);
  j8::SetScanHost(&host);
  auto db = std::make_unique<j8::TAllDatabase>(j8::ALL_DB, "All", "all", j8::DataPath);
  // The seams, the host and the database are in place before StartWorkerThreads, because the
  // scanner thread may use them as soon as it runs.
  j8::ConnectorSeams().CreateNetscapeEmailScanner = j8::CreateNetscapeEmailScanner;
  j8::InstallMailSeams();
  j8::StartWorkerThreads(60000);
  {
    auto c = j8::GetScannerVarConduit(true);
    // The command is set on the copied state and takes effect through WriteScanState. The block
    // lets go of both objects before the loop below asks for the conduit again.
    auto e = c->CopyScanState(j8::ALL_DB, 4);
    e->SetCommand(1);
    c->WriteScanState(*e);
  }
  j8::SignalUIReady();
  const auto seeded_by = Clock::now() + std::chrono::seconds(120);
  // Both conditions are needed: one seed message is findable long before all folders are read, and
  // measuring then would time the rest of the first scan as well.
  while (Clock::now() < seeded_by && !(Found(*db, "seed") &&
                                       j8::GetScannerVarConduit(false)->CopyScanState(j8::ALL_DB, 4)->State() ==
                                           j8::kStateComplete)) {
    // This thread has the UI role, so it has to keep serving the scanner while it waits.
    j8::SyncScannerToUI();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::vector<double> ms;
  for (int i = 0; i < kAppends; ++i) {
    // Gives "appendworda0", "appendwordb1" and so on to "appendwordt19". The letters differ, so no
    // word is a prefix of another and the prefix search can find only the message just written.
    const std::string word = "appendword" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    const auto start = Clock::now();
    {
      // The clock is already running, so the write counts. Leaving the block closes the file,
      // which pushes the message out of the stream's buffer before the first search.
      std::ofstream out(folders[static_cast<size_t>(i % kFolders)], std::ios::binary | std::ios::app);
      out << Message(word + " arrived", n++);
    }
    while (!Found(*db, word) && Clock::now() - start < kGiveUp) {
      j8::SyncScannerToUI();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  j8::StopWorkerThreads();
  std::sort(ms.begin(), ms.end());
  // The nearest rank, rounded up in integers: for 20 values (1900 + 99) / 100 is 19, so index 18,
  // the second slowest, is reported.
  const double p95 = ms[static_cast<size_t>((ms.size() * 95 + 99) / 100) - 1];
  std::printf("mail append to findable p95: %.0f ms\n", p95);
  // With an even count this is the upper of the two middle values: the eleventh of 20.
  std::printf("mail append to findable median: %.0f ms, slowest: %.0f ms\n", ms[ms.size() / 2], ms.back());

  // The worker threads were stopped above, so none of them can still be using the database, seams
  // or host taken down here. The engine is released after the database, and the files are deleted
  // last.
  db.reset();
  j8::ConnectorSeams() = j8::TConnectorSeams{};
  j8::SetScanHost(nullptr);
  j8::UninstallIndexBinding();
  j8::ResetScannerThreadForTesting();
  j8::AppSettings.reset();
  j8::ReleaseEngine();
  fs::remove_all(base);
  return 0;
}
