#pragma once
// TEmailScanner: the base of the five e-mail scanners of the combined
// database (sources 1 Outlook, 2 OE, 3 Eudora, 4 Mozilla, 5 Lotus). It fixes
// their identity (source name = name + " Email"), the full scan forced after
// 24 hours or on request (recorded by the marker "all-fullscan-<key>.dat" in
// the data folder), the one-time check whether a client is still in use, the
// child fields that tie attachments to their message (59 uid, 60 puid) and
// the attachment queue's reset. Beside it: the per-folder scan state in
// "all-email-inc.ini" with which the file-based readers skip unchanged mail
// files, the duplicate rule they apply before adding a message, and the
// filling of an item from a raw message.
//
// Thread: scanner thread, except UnusedCheck (user-interface thread).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/progress_scanner.h"

namespace j8 {

class TEmailMessage;

// WM_EMAIL_CLIENT_USE_CHECK (WM_USER + 502): wParam 100, lParam the source.
constexpr uint32_t kWmEmailClientUseCheck = 0x0400 + 502;

class TEmailScanner : public TProgressScanner {
 public:
  // Source 1 to 5; registers the scanner for IsClientInstalled and the
  // client-use check.
  explicit TEmailScanner(int source);
  ~TEmailScanner() override;

  void OnScanStart() override;
  void OnDatabaseErased() override;
  // The database went away: the queued attachments refer to it.
  void OnDatabaseUnloaded() override;
  // The mail read since the index's last commit was lost with its work:
  // every mail file is read again, the unchanged ones too.
  void OnWorkLost() override;
  void ResetProgress() override;
  void BeginRescan(bool start) override;
  void EndRescan() override;
  void GetChildItemFields(int& id_field, int& parent_id_field) override;
  virtual bool IsClientInstalled() = 0;

  // User-interface thread: lowers the scan frequency of a client that is
  // installed but not in use (once per installation).
  void UnusedCheck();
  // Subclasses call it when a scan completes; nothing here.
  void ScanDone() {}

  std::atomic<bool> ClientUseChecked{false};
};

// The registered e-mail scanner of a source (1 to 5); null when none.
TEmailScanner* EmailScannerOfSource(int source);
// Raises "BUG: Unknown email client passed to IsClientInstalled" outside 1 to 5;
// false when the source has no scanner.
bool IsClientInstalled(int client_id);
// The main window's answer to WM_EMAIL_CLIENT_USE_CHECK.
void HandleEmailClientUseCheck(int db_id, int source);

// DataPath + "/all-fullscan-" + key + ".dat": the one name of the e-mail
// full-scan marker (the Outlook kinds build theirs from the same helper).
std::string EmailFullScanMarker(const std::string& key);

// --- per-folder scan state ("all-email-inc.ini", scanner thread) -----------
// The section of a mail file: its path with "[" as "<", "]" as ">" and the
// line breaks as "\n" and "\r".
std::string EmailIncSection(const std::string& path);
// The file's last-write time recorded at the last scan, to the second; 0
// when none.
TDateTime ReadFolderScanTime(const std::string& path);
void WriteFolderScanTime(const std::string& path, TDateTime time);
void EraseFolderScanState(const std::string& path);
// Beside the time: a finer stamp of the file (its time to the nanosecond and
// its size), so that a change within the same second is not missed; "" when
// none was recorded.
std::string ReadFolderScanStamp(const std::string& path);
void WriteFolderScanStamp(const std::string& path, const std::string& stamp);
// Forgets the state (the database was erased); FlushEmailIncState writes it
// when it changed (program end).
void ClearEmailIncState();
void FlushEmailIncState();
// Same to the second.
bool SameScanTime(TDateTime a, TDateTime b);

// --- duplicates ----------------------------------------------------------
// The items whose uid (field 59) is `uid`.
std::vector<int> ItemsWithUid(uint32_t uid);
// Fields 1, 8, 10, 15 and 68 stored equal, dates within 0.0001 day.
bool IsSameEmailItem(TEmailMessage& message, int item_num);
// Removes the item with its attachments.
void RemoveEmailFromIndex(int item_num);

enum class TEmailDecision { kNew, kAlreadyIndexed };
// The duplicate rule: an item of the same uid in the folder being scanned
// means already indexed, unless it was met before in this pass; an item
// elsewhere that `same_item` calls the same message, or one met before, is a
// duplicate: DuplicateCount is raised, `make_uid` gives the new uid, and the
// look-up is repeated.
TEmailDecision DecideEmailDuplicates(TProgressScanner& scanner, TEmailMessage& message,
                                     const std::function<uint32_t(TEmailMessage&)>& make_uid,
                                     const std::function<bool(TEmailMessage&, int)>& same_item);

// Fills the item from one raw message through its MIME reader (made when
// missing): sender, recipients, reply-to, importance, subject and its prefix,
// date, and the body (the HTML part, else the plain part, else the message
// itself) with its size.
void FillEmailFromRawMessage(TEmailMessage& message, std::string_view raw);
// The body of a classified message: the HTML part (with the plain part, when
// there is one, as its alternative text), else the plain part, else the
// alternative or mixed container decoded; its size.
void TakeMimeBody(TEmailMessage& message);

}  // namespace j8
