// The first scan of a generated Outlook Express store ("Folders.dbx" and
// ten folder files, 20,000 messages of realistic sizes with CR LF line ends,
// a tenth with an attachment) through the Outlook Express pass into the real
// engine.
//   dbx n=20000 first scan: 2000 msgs/s
// On stderr: the set-up, the pass and the final flush apart.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/mail_bench_world.h"
#include "mail/attachments.h"
#include "mail/dbx_file.h"
#include "mail/dbx_test_writer.h"
#include "mail/mozilla_scanner.h"
#include "mail/oe_scanner.h"

namespace {

namespace fs = std::filesystem;
using W = j8::testing::TDbxTestWriter;

constexpr int kFolders = 10;

std::string CrLf(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 40);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void MakeStore(const fs::path& store, int n) {
  fs::create_directories(store);
  std::mt19937 rng(4242);
  std::vector<std::vector<W::Message>> folders(kFolders);
  for (int i = 0; i < n; ++i) {
    W::Message m;
    m.raw = CrLf(j8::bench::MakeMessage(rng, i));
    m.subject = "Message " + std::to_string(i);
    m.sender_name = "Person " + std::to_string(i % 500);
    m.message_id = "<" + std::to_string(i) + "@example.org>";
    m.flags = i % 3 ? 0x80 : 0;
    m.received = j8::testing::FileTimeOfUnix(1073293200 + i * 60);
    folders[static_cast<size_t>(i % kFolders)].push_back(std::move(m));
  }
  std::vector<W::Folder> list;
  for (int f = 0; f < kFolders; ++f) {
    const std::string name = "Folder" + std::to_string(f);
    W::Save((store / (name + ".dbx")).string(), W::FolderFile(folders[static_cast<size_t>(f)]));
    list.push_back({static_cast<uint32_t>(f + 10), 0, name, name + ".dbx"});
  }
  W::Save((store / "Folders.dbx").string(), W::FoldersFile(list));
}

}  // namespace

int main() {
  j8::bench::World w("dbx");
  const int n = 20000;
  const fs::path store = fs::path(w.base) / "store";
  MakeStore(store, n);
  j8::SetOEStoreRoot(store.string());
  auto scanner = std::make_unique<j8::TOEEmailScanner>();
  j8::TIncrementalOE pass(*scanner);
  const double total = w.RunPass(pass, [&] { return pass.OpenStore(); });
  if (total <= 0) {
    std::fprintf(stderr, "the store cannot be read\n");
    return 1;
  }
  std::printf("dbx n=%d first scan: %.0f msgs/s\n", n, n / total);
  std::fprintf(stderr, "  (%d items with the attachments)\n", w.db->GetLastItemNum() + 1);
  scanner.reset();
  return 0;
}
