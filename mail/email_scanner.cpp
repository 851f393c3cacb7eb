/*
 * Holds what the scanners of the five e-mail sources share. Each scanner registers itself under
 * its source number, so that a message handled by the main window can find it again later. A scan
 * starts in ResetProgress, which may leave a marker file asking for a full read, and ends in
 * EndRescan, which removes it. Between them the free functions remember in an ini file when each
 * mail folder was last read, fill an item from a raw message and decide whether it is new. That
 * ini state is held in memory and reaches the disk through FlushEmailIncState.
 */
#include "mail/email_scanner.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/str_utils.h"
#include "base/exception.h"
#include "base/safe_file.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "scan/scanner_host.h"
#include "services/registry_values.h"
#include "services/scan_log.h"
#include "services/settings_safe_ini.h"

namespace j8 {
namespace {

// Ordered by source number: source 1 is the first entry. The names also form the setting keys and
// the source texts of the items, so changing one cuts off what is already stored.
const char* const kClientNames[] = {"Outlook", "OE", "Eudora", "Mozilla", "Lotus"};

// Guards the table below, not the scanners it points to.
std::mutex g_scanners_mutex;
TEmailScanner* g_scanners[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The constructor calls this for the base class arguments, so a bad source raises before it can
// index the scanner table.
const char* ClientName(int source) {
  if (source < 1 || source > 5) throw Exception("TEmailScanner: source " + std::to_string(source) + " is no e-mail source");
  return kClientNames[source - 1];
}

IScanDatabase* AllScanDb() { return GetScanHost().DatabaseFromId(ALL_DB); }

// The scan-schedule settings of a scanner.
std::string SettingsName(int source) { return GetScanHost().GetScannerSettingsName(ALL_DB, source); }
// Type 1 is the default; type 2 is the once-a-day schedule that UnusedCheck sets.
int GetIncrementalScanType(int source) {
  return ReadSettingInt(GetScanHost().Settings(), "General", "Incremental" + SettingsName(source) + "ScanType", 1);
}
void SetIncrementalScanType(int source, int type) {
  IScanSettings& s = GetScanHost().Settings();
  WriteSettingInt(s, "General", "Incremental" + SettingsName(source) + "ScanType", type);
  s.UpdateFile();
}
void SetDailyScanTime(int source, TDateTime time) {
  WriteSettingDouble(GetScanHost().Settings(), "General", "Daily" + SettingsName(source) + "ScanTime", time);
}

// --- the per-folder state ---
struct TIncState {
  std::unique_ptr<TSafeIni> ini;
  // Set after a successful write or erase, so a flush without changes does not touch the disk.
  bool dirty = false;
};
TIncState& IncState() {
  static TIncState state;
  return state;
}
// Opens the file on first use, and again after ClearEmailIncState has dropped the object.
TSafeIni& IncIni() {
  TIncState& s = IncState();
  if (!s.ini) s.ini = std::make_unique<TSafeIni>(GetScanHost().DataPath() + "/all-email-inc.ini");
  return *s.ini;
}

// Whole seconds, and empty for a time that cannot be decoded. SameScanTime relies on both.
std::string TimeText(TDateTime t) {
  TDateTimeParts p;
  if (!DecodeDateTime(t, p)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

}  // namespace

// --- TEmailScanner ------------------------------------------------------------

TEmailScanner::TEmailScanner(int source)
    : TProgressScanner(ALL_DB, source, 0, std::string(ClientName(source)) + " Email", ClientName(source),
                       ClientName(source)) {
  FillFields();  // the child fields are this class's
  std::lock_guard<std::mutex> lock(g_scanners_mutex);
  g_scanners[source - 1] = this;
}

TEmailScanner::~TEmailScanner() {
  std::lock_guard<std::mutex> lock(g_scanners_mutex);
  // If a newer scanner of the same source has taken the slot, destroying the older one must not
  // unregister it.
  if (g_scanners[Source - 1] == this) g_scanners[Source - 1] = nullptr;
}

void TEmailScanner::OnScanStart() { ResetProgress(); }
// Folder times that outlived the items would make unchanged folders look already indexed.
void TEmailScanner::OnDatabaseErased() { ClearEmailIncState(); }
void TEmailScanner::OnDatabaseUnloaded() { ClearAttachmentQueue(); }

// The log line appears only when there was state to lose, in memory or on disk; the clearing is
// done either way.
void TEmailScanner::OnWorkLost() {
  // Which files were recorded as read since that commit is not known; the
  // messages still indexed keep their items when their files are read again.
  if (IncState().ini || std::filesystem::exists(GetScanHost().DataPath() + "/all-email-inc.ini"))
    LogEmailScan("Indexed work was lost: every mail file is read again", 1);
  ClearEmailIncState();
}

void TEmailScanner::GetChildItemFields(int& id_field, int& parent_id_field) {
  id_field = mailfield::kUid;
  parent_id_field = mailfield::kParentUid;
}

void TEmailScanner::ResetProgress() {
  TProgressScanner::ResetProgress();
  // 0x0400 is WM_USER; the message is passed as its offset from it.
  if (Source == 1 || Source == 3) GetScanHost().PostToMainForm(kWmPlaceAttachmentTab - 0x0400, 0, 0);
  const bool asked = ForceFullScan;
  // Times count in days, so 1.0 is 24 hours. A last full time of 0 is far more than a day ago and
  // forces a full scan too.
  if (asked || NowDateTime() - GetState().GetLastFullTime() > 1.0) {
    LogEmailScan(asked ? "Forcing full scan at user request" : "Forcing full scan after at least 24 hours", 1);
    try {
      CreateEmptyFileRetry(EmailFullScanMarker(Key));
    } catch (const std::exception&) {
      // Without the marker the folders are read as usual.
    }
    // Cleared even when the marker could not be made, so one request is not repeated at each later
    // start.
    ForceFullScan = false;
  }
}

// With `start` false the scan ends here: the use check is posted and Complete called. With it true
// only source 5 goes on to the base class, which pairs with the EndSourceRescan call for that
// source in EndRescan.
void TEmailScanner::BeginRescan(bool start) {
  if (start) {
    if (Source == 5) TProgressScanner::BeginRescan(true);
    return;
  }
  GetScanHost().PostToMainForm(kWmEmailClientUseCheck - 0x0400, ALL_DB, Source);
  Complete();
}

void TEmailScanner::EndRescan() {
  if (Source == 5)
    if (IScanDatabase* db = AllScanDb()) db->EndSourceRescan(this, SourceName, SourceField);
  // UnusedCheck sets the flag, so once it has run for this scanner the message is no longer
  // posted.
  if (!ClientUseChecked) GetScanHost().PostToMainForm(kWmEmailClientUseCheck - 0x0400, ALL_DB, Source);
  std::error_code ec;
  // The marker goes only when the scan has reached its end; one that stops earlier leaves it in
  // place. The error code form keeps a missing marker from raising.
  std::filesystem::remove(EmailFullScanMarker(Key), ec);
  Complete();
}

// Moves a source that seems out of use to one scan a day. The setting written at the end makes
// this a one-time decision per source, and a schedule other than type 1 is left alone.
void TEmailScanner::UnusedCheck() {
  ClientUseChecked = true;
  if (ReadAppRegString("InitialInstallVersion", "", true).empty()) return;
  IScanSettings& settings = GetScanHost().Settings();
  const std::string key = SourceName + "UnusedCheck";
  if (ReadSettingBool(settings, "General", key, false)) return;
  if (GetIncrementalScanType(Source) == 1) {
    bool unused = false;
    IScanDatabase* db = AllScanDb();
    TDateTime newest = 0;
    bool any = false;
    if (db)
      for (int item : db->FindItemsExact({{mailfield::kSrc, SourceName}})) {
        double date = 0;
        // Items without a readable date do not count, so a source that has only such items is
        // treated as having none.
        if (!TryStrToFloat(db->GetFieldString(mailfield::kDate, item), date)) continue;
        if (!any || date > newest) newest = date;
        any = true;
      }
    if (!any) {
      LogEmailScan("No items found for " + SourceName + " - setting update frequence to once per day.", 1);
      unused = true;
    } else {
      LogEmailScan("Most recent email for " + SourceName + ": " + FormatDateTimeStr(FloatToStr(newest)), 1);
      // A newest mail 31 days old makes the source unused, one exactly 30 days old does not, and a
      // date in the future never does.
      unused = NowDateTime() - newest > 30.0;
    }
    if (unused) {
      SetIncrementalScanType(Source, 2);
      // An eighth of a day, 3:00 in the morning.
      SetDailyScanTime(Source, 0.125);
    }
  }
  WriteSettingBool(settings, "General", key, true);
}

TEmailScanner* EmailScannerOfSource(int source) {
  if (source < 1 || source > 5) return nullptr;
  std::lock_guard<std::mutex> lock(g_scanners_mutex);
  // The lock covers the lookup only, so the caller must be sure the scanner outlives its use of
  // the pointer.
  return g_scanners[source - 1];
}

// A number outside 1 to 5 raises, while a valid source without a registered scanner answers false.
bool IsClientInstalled(int client_id) {
  if (client_id < 1 || client_id > 5) throw Exception("BUG: Unknown email client passed to IsClientInstalled");
  TEmailScanner* s = EmailScannerOfSource(client_id);
  return s && s->IsClientInstalled();
}

void HandleEmailClientUseCheck(int db_id, int source) {
  if (db_id != ALL_DB) return;
  // The scanner is looked up anew because it may have been destroyed between the posting of the
  // message and its handling.
  if (TEmailScanner* s = EmailScannerOfSource(source)) s->UnusedCheck();
}

std::string EmailFullScanMarker(const std::string& key) {
  return GetScanHost().DataPath() + "/all-fullscan-" + key + ".dat";
}

// --- per-folder state -----------------------------------------------------------

std::string EmailIncSection(const std::string& path) {
  // Brackets and line breaks would break the ini section line: "Mail[1]" becomes "Mail<1>".
  // Windows file names cannot contain "<" or ">", so two paths there do not meet in one section.
  // Readers and writers must both go through this.
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    switch (c) {
      case '[': out += '<'; break;
      case ']': out += '>'; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

TDateTime ReadFolderScanTime(const std::string& path) {
  const std::string text = IncIni().ReadString(EmailIncSection(path), "DateTime", "");
  TDateTime t = 0;
  // 0 stands for a folder with no recorded time or an unreadable one.
  return ParseYMDDateTime(text, t) ? t : 0;
}

// A failure is logged, not raised, so the scan goes on without the record.
void WriteFolderScanTime(const std::string& path, TDateTime time) {
  try {
    IncIni().WriteString(EmailIncSection(path), "DateTime", TimeText(time));
    IncState().dirty = true;
  } catch (const std::exception& e) {
    LogEmailScan(std::string("Could not record the scan time of a mail file: ") + e.what(), 2);
  }
}

std::string ReadFolderScanStamp(const std::string& path) {
  return IncIni().ReadString(EmailIncSection(path), "Stamp", "");
}

void WriteFolderScanStamp(const std::string& path, const std::string& stamp) {
  try {
    IncIni().WriteString(EmailIncSection(path), "Stamp", stamp);
    IncState().dirty = true;
  } catch (const std::exception& e) {
    LogEmailScan(std::string("Could not record the scan stamp of a mail file: ") + e.what(), 2);
  }
}

// Time and stamp share one section, so both are forgotten together.
void EraseFolderScanState(const std::string& path) {
  IncIni().EraseSection(EmailIncSection(path));
  IncState().dirty = true;
}

void ClearEmailIncState() {
  // The object goes as well as the file; kept in memory, its old entries would come back with the
  // next flush.
  IncState().ini.reset();
  IncState().dirty = false;
  std::error_code ec;
  std::filesystem::remove(GetScanHost().DataPath() + "/all-email-inc.ini", ec);
}

void FlushEmailIncState() {
  TIncState& s = IncState();
  if (!s.dirty || !s.ini) return;
  try {
    s.ini->UpdateFile();
  } catch (const std::exception&) {
  }
  // Cleared after a failed update too. The entries stay in memory and are tried again once another
  // change sets the flag.
  s.dirty = false;
}

// The file keeps whole seconds, so a time read back may differ from the original by a fraction;
// comparing the texts ignores that.
bool SameScanTime(TDateTime a, TDateTime b) { return TimeText(a) == TimeText(b); }

// --- duplicates ---------------------------------------------------------------------

std::vector<int> ItemsWithUid(uint32_t uid) {
  IScanDatabase* db = AllScanDb();
  if (!db) return {};
  // The uid is looked up as unsigned decimal, the form in which the item stores it.
  return db->FindItemsExact({{mailfield::kUid, std::to_string(uid)}});
}

// Five texts must match exactly. The subject is compared without its prefix, so "Re: Budget" and
// "Budget" agree there.
bool IsSameEmailItem(TEmailMessage& message, int item_num) {
  IScanDatabase* db = AllScanDb();
  if (!db) return false;
  for (int field : {mailfield::kType, mailfield::kClient, mailfield::kFolderPath, mailfield::kFrom,
                    mailfield::kSubject}) {
    std::string mine;
    message.GetFieldTextForStorage(field, mine);
    if (mine != db->GetFieldString(field, item_num)) return false;
  }
  std::string mine;
  message.GetFieldTextForStorage(mailfield::kDate, mine);
  double a = 0, b = 0;
  if (!TryStrToFloat(mine, a) || !TryStrToFloat(db->GetFieldString(mailfield::kDate, item_num), b)) return false;
  // 0.0001 day is about 8.6 seconds, well above the rounding of the stored date to five decimals.
  // An unreadable date on either side has already answered false.
  return std::fabs(a - b) <= 0.0001;
}

void RemoveEmailFromIndex(int item_num) {
  if (IScanDatabase* db = AllScanDb()) DeleteItemAndChildren(*db, item_num, mailfield::kUid, mailfield::kParentUid);
}

// Say a folder holds three equal messages, two indexed earlier with counts 0 and 1. The first copy
// meets item 0 unseen and is already indexed. The second finds item 0 seen, raises its count to 1
// and meets item 1 unseen. The third passes both and is new with count 2. `make_uid` must take
// DuplicateCount into account, or the uid would not change between rounds.
TEmailDecision DecideEmailDuplicates(TProgressScanner& scanner, TEmailMessage& message,
                                     const std::function<uint32_t(TEmailMessage&)>& make_uid,
                                     const std::function<bool(TEmailMessage&, int)>& same_item) {
  // Each round raises the count; the rounds end at the first uid without a
  // matching item, and there are never more rounds than copies.
  for (int round = 0; round < 100000; ++round) {
    bool duplicate = false;
    for (int item : ItemsWithUid(message.Uid)) {
      bool seen = false;
      // The call also marks the item, which is how the next equal message in the same scan finds
      // it seen.
      if (scanner.MarkFolderItem(item, seen)) {
        if (!seen) return TEmailDecision::kAlreadyIndexed;
        duplicate = true;
        break;
      }
      // An item the scanner does not claim shares the uid, which may be chance, so the contents
      // decide.
      if (same_item(message, item)) {
        duplicate = true;
        break;
      }
    }
    if (!duplicate) return TEmailDecision::kNew;
    ++message.DuplicateCount;
    message.Uid = make_uid(message);
  }
  return TEmailDecision::kNew;
}

void FillEmailFromRawMessage(TEmailMessage& message, std::string_view raw) {
  // The reader is kept and reused from message to message; loading comes first because the calls
  // after it read from it.
  if (!message.Mime) message.Mime = std::make_unique<TMailMessage2000>();
  TMailMessage2000& mime = *message.Mime;
  mime.LoadMessage(raw);
  FillEmailFromMime(message);
  SplitSubjectPrefix(mime.GetSubject(), message.SubjectPrefix, message.Subject);
  message.Date = mime.GetDate();
  TakeMimeBody(message);
  message.AttachmentsDone = false;
}

// The HTML body wins, then the plain one, then the text of the alternative or mixed part. The
// fields are emptied first because items are reused, so a message without any of these ends with
// an empty body and size 0.
void TakeMimeBody(TEmailMessage& message) {
  message.BodyIsHtml = false;
  message.Body.clear();
  message.AlternativeText.clear();
  if (message.Mime) {
    TMailMessage2000& mime = *message.Mime;
    // The part pointers tested below are read only after this, since classifying may still be due.
    if (mime.NeedsClassifying) mime.Reset();
    if (mime.HtmlBodyPart) {
      message.Body = mime.HtmlBody;
      message.BodyIsHtml = true;
      if (mime.PlainBodyPart) message.AlternativeText = mime.PlainBody;
    } else if (mime.PlainBodyPart) {
      message.Body = mime.PlainBody;
    } else if (TMailPart* part = mime.AlternativePart ? mime.AlternativePart : mime.MixedPart) {
      part->Decode();
      message.Body = part->DecodedText();
      // Text of the alternative part counts as HTML, text of the mixed part as plain.
      message.BodyIsHtml = part == mime.AlternativePart;
    }
  }
  // The limit keeps a body over 2 GB from turning into a negative size.
  message.Size = static_cast<int32_t>(std::min<size_t>(message.Body.size(), INT32_MAX));
}

}  // namespace j8
