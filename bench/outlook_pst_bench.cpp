// The first scan of Outlook data files: the three real stores of the test
// data (a French store of 7 messages with an attached message and its .docx,
// a store with a calendar and contacts, a store with a password checksum),
// each listed 40 times under names of its own (hard links, so that every
// copy is a store of its own to the index), read by the Outlook mail reader
// through libpff into the real engine, with the session cache off so that
// every store is opened and read from its file.
//   pst first scan: 1000 msgs/s
// On stderr: the stores, messages and items, and the time apart (the stores
// opened with their folder trees, the messages read and indexed while the
// read-ahead threads go on, the engine's flush).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/mail_bench_world.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "outlook/outlook_email.h"
#include "outlook/pst_files.h"
#include "testing/shared_data.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 40;

}  // namespace

int main() {
  j8::bench::World w("pst");
  const fs::path dir = fs::path(w.base) / "stores";
  fs::create_directories(dir);
  std::vector<std::string> list;
  for (const char* name : {"testPST.pst", "dist-list.pst", "passworded.pst"}) {
    const fs::path src = j8::test::SharedDataFile(std::string("pst/") + name);
    const fs::path first = dir / ("0-" + std::string(name));
    std::error_code ec;
    fs::copy_file(src, first, ec);
    if (ec) {
      std::fprintf(stderr, "no test data: %s\n", src.c_str());
      return 1;
    }
    for (int i = 0; i < kCopies; ++i) {
      const fs::path p = dir / (std::to_string(i) + "-" + name);
      if (i > 0) fs::create_hard_link(first, p);
      list.push_back(p.string());
    }
  }
  j8::SetPstFilesSnapshot(list);
  j8::SetPstSessionCacheEnabled(false);
  auto scanner = std::make_unique<j8::TOutlookEmailScanner>();
  j8::TOutlookEmailScanHelper& helper = *scanner->Companion;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  helper.StartIncrementalOutlookScan();
  const auto started = Clock::now();
  int steps = 0;
  for (auto& reader : helper.Readers)
    while (!reader->Step())
      if (++steps % 5000 == 0) w.Flush();
  while (j8::AttachmentQueueStep()) {
  }
  const auto read = Clock::now();
  w.Flush();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const int messages = static_cast<int>(w.adapter->FindItemsExact({{j8::mailfield::kType, "Email"}}).size());
  std::printf("pst first scan: %.0f msgs/s\n", messages / secs);
  std::fprintf(stderr,
               "  (%zu stores, %d messages, %d items with the attachments; stores opened in %.2f s, read %.2f s, "
               "flush %.2f s)\n",
               list.size(), messages, w.db->GetLastItemNum() + 1, std::chrono::duration<double>(started - start).count(),
               std::chrono::duration<double>(read - started).count(),
               std::chrono::duration<double>(Clock::now() - read).count());
  scanner.reset();
  return 0;
}
