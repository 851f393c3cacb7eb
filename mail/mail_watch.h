#pragma once
// TMailFileWatch: watches the folders that hold a mail client's mail files
// (each folder tree once, with the directory monitor) so that the client's
// scanner learns at once that a mail file was written, created, renamed or
// removed, and starts its incremental pass, which reads only the folders
// whose files changed. Changes to the client's index and lock files are
// ignored. A queue that overflowed counts as a change.
//
// Thread: the scanner thread (the monitors' own threads only wake it).
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace j8 {

class TSFDirMon;
class TScanner;

class TMailFileWatch {
 public:
  TMailFileWatch();
  ~TMailFileWatch();
  TMailFileWatch(const TMailFileWatch&) = delete;
  TMailFileWatch& operator=(const TMailFileWatch&) = delete;

  // Watches the folders of these mail files (the outermost folder of each
  // tree, with its subtree). The monitors are made again only when that set
  // of folders changed; a folder that cannot be watched is logged and left
  // to the interval scan.
  void Watch(const std::vector<std::string>& mail_files);
  // True when a mail file changed since the last call (the queue is
  // emptied).
  bool TakeChanges();
  // The scanner's part: a change starts the scanner when it is complete;
  // one seen while it scans waits until it completes. While the scanner
  // waits out the start hold-off (after start-up or a long sleep), mail
  // that changed since its last scan (`changed_since_scan`, asked at once
  // and then every 2 seconds of the hold) lets it scan at once.
  void Poll(TScanner& scanner, const std::function<bool()>& changed_since_scan);
  void Stop();
  // The folders watched now (tests, logs).
  const std::vector<std::string>& Roots() const { return roots_; }

 private:
  std::vector<std::string> roots_;
  std::vector<std::unique_ptr<TSFDirMon>> monitors_;
  std::set<std::string> files_;    // the mail files
  std::set<std::string> folders_;  // the folders holding them
  bool pending_ = false;
  uint64_t hold_checked_at_ = 0;  // ticks of the last look during this hold; 0: none yet
};

// The outermost folders of the files' folders: a folder below another of
// the set is left out.
std::vector<std::string> MailWatchRoots(const std::vector<std::string>& mail_files);

}  // namespace j8
