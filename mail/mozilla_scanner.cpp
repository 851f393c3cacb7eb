/*
 * Indexes the mail files of the profiles as source 4 of the combined database, and later brings
 * back one message or attachment from them. The scanner sets up a pass on its first idle call,
 * then runs it in short time slices; the pass reads mail files through a reader that hands over
 * one message a call. An indexed item keeps its profile, folder, file position and uid, and a
 * fetch seeks to that position and checks the uid. The extractor moves through StepNumber: 1
 * locate, 2 decode and save, 3 finished.
 */
#include "mail/mozilla_scanner.h"

#include <fstream>

#include "base/str_utils.h"
#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "mail/mime_message.h"
#include "mail/mozilla_profiles.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "scan/folder_selection.h"
#include "services/identity.h"
#include "services/scan_log.h"

namespace j8 {

// Judges by the last hex digit of a four-character value: "0001" gives Read, "0000" gives Unread,
// and "0009" returns false because bit 8 is set. A value of another length empties the read state
// but returns true, so the message is still indexed.
bool ReadMozillaStatus(TEmailMessage& message) {
  if (!message.Mime) return true;
  TMailMessage2000& mime = *message.Mime;
  const int occurrence = mime.HasHeaderOccurrence("X-Mozilla-Status", 1) ? 1 : 0;
  const std::string value = mime.GetHeaderValue("X-Mozilla-Status", occurrence);
  if (value.size() != 4) {
    message.ReadState.clear();
    return true;
  }
  const int digit = HexDigitValue(value[3]);
  // A last character that is not a hex digit counts as 255, which has bit 8 set, so the message is
  // handled like a deleted one.
  const int v = digit < 0 ? 255 : digit;
  if (v & 8) return false;
  message.ReadState = (v & 1) ? "Read" : "Unread";
  return true;
}

// --- the reader of one mail file ---------------------------------------------------

TNetscapeFolder::TNetscapeFolder(const TMBoxFolder& folder) : file_(folder.FileName), folder_(folder) {}

bool TNetscapeFolder::ReadMessage(TEmailMessage& message) {
  message.Uid = 0;
  message.Position = file_.GetPosition();
  if (!file_.ReadMessage(0)) return false;
  if (!message.Mime) message.Mime = std::make_unique<TMailMessage2000>();
  message.Mime->LoadMessage(file_.MessageText);
  const int64_t length = static_cast<int64_t>(file_.MessageText.size());
  file_.MessageText.clear();
  // A deleted message still returns true, with Uid 0, so a caller reading in a loop goes on to the
  // next one; false means the file gave no further message.
  if (ReadMozillaStatus(message))
    FillMBoxMessage(message, length, folder_.FolderName, 0);
  else
    message.Uid = 0;
  return true;
}

// --- the pass ------------------------------------------------------------------------

std::unique_ptr<TFolderList> TIncrementalNetscape::GetFolderList() { return GetNetscapeFolderList(false); }

std::vector<std::string> TIncrementalNetscape::GetExcludedFolders() {
  try {
    return GetScannerVarConduit(false)->GetFolderList(false, ALL_DB, 4);
  } catch (const std::exception&) {
    return {};
  }
}

std::unique_ptr<TMailFolder> TIncrementalNetscape::OpenFolder(const TMBoxFolder& folder) {
  try {
    return std::make_unique<TNetscapeFolder>(folder);
  } catch (const std::exception&) {
    return nullptr;  // the mail file went away
  }
}

void TIncrementalNetscape::ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) {
  bool skipped = false;
  QueueMessageAttachments(message, skipped, names);
  stop = skipped;
}

void RunMBoxScanSlice(TEmailScanner& scanner, TIncrementalMBox& pass) {
  if (!RunMBoxPassSlice(pass, 30)) return;
  if (pass.RestartWanted)
    scanner.GetState().SetMessage(GetViewerDownloadStatus());  // stays open until the filters arrive
  else
    scanner.EndRescan();
}

bool RunMBoxPassSlice(TIncrementalMBox& pass, uint64_t budget_ms) {
  const uint64_t start = plat::TickMillis();
  do {
    // `continue` jumps to the time check, so measuring counts against the budget too. The clock is
    // read between steps: one long step can overrun the budget, and a budget of 0 still gets one
    // step.
    if (pass.MeasureStep()) continue;
    if (pass.Step()) return true;
    if (pass.Waiting()) return false;
  } while (plat::TickMillis() - start < budget_ms);
  return false;
}

// --- the scanner -------------------------------------------------------------------

TNetscapeEmailScanner::TNetscapeEmailScanner() : TEmailScanner(4) {
  if (IsMelvoEdition) Disable();
}

TNetscapeEmailScanner::~TNetscapeEmailScanner() = default;

void TNetscapeEmailScanner::FillFolderSelection(IFolderSelection& form) {
  LogEmailScan("Enumerating Netscape folders for folder selection dialog...", 1);
  auto list = GetNetscapeFolderList(true);
  FillMailFolderSelection(*list, 4, form);
}

void TNetscapeEmailScanner::OnScanIdle(bool& done) {
  (void)done;
  // The first idle call of a scan sets up the pass and returns; later calls run slices of it. Init
  // comes first because the watch and BeginRescan take MailFiles and Ready from the pass.
  if (NewScan || !Pass) {
    LogEmailScan(std::string(50, '*'), 1);
    LogEmailScan("Starting Incremental Netscape Scan", 1);
    Pass = std::make_unique<TIncrementalNetscape>(*this);
    Pass->Init();
    Watch.Watch(Pass->MailFiles);
    BeginRescan(Pass->Ready);
    return;
  }
  if (RunMBoxPassSlice(*Pass, 30)) EndRescan();
}

void TNetscapeEmailScanner::PollChanges() {
  Watch.Poll(*this, [this] { return TIncrementalNetscape(*this).HasChangedFolders(); });
}

void TNetscapeEmailScanner::OnScanStop() { Watch.Stop(); }

void TNetscapeEmailScanner::OnScanComplete() {
  Pass.reset();
  LogEmailScan("Done Incrementally Scanning Netscape", 1);
}

void TNetscapeEmailScanner::StellentHasArrived() {
  if (Pass && Pass->RestartWanted) Restart(false);
}

bool TNetscapeEmailScanner::IsClientInstalled() { return GetNetscapeFolderList(false)->Count() > 0; }

void CreateNetscapeEmailScanner() { new TNetscapeEmailScanner(); }

// --- fetching a message ------------------------------------------------------------

std::unique_ptr<TNetscapeFolder> OpenNetscapeFolder(const std::string& profile, const std::string& folder_name) {
  auto list = GetNetscapeFolderList(false);
  // `f` points into `list`, which lives until this function returns; the reader keeps its own copy
  // of the folder and can outlive it.
  const TMBoxFolder* f = list->FindFolder(profile, folder_name);
  if (!f) return nullptr;
  try {
    return std::make_unique<TNetscapeFolder>(*f);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<TEmailMessage> FetchNetscapeMessage(const std::string& profile, const std::string& folder_name,
                                                    uint64_t position, uint32_t uid) {
  auto reader = OpenNetscapeFolder(profile, folder_name);
  if (!reader) return nullptr;
  // The file may have been rewritten since it was indexed, so the message read at this position
  // must still have the expected uid.
  reader->File().SetPosition(position);
  auto message = std::make_unique<TEmailMessage>(true);
  message->Client = "Mozilla";
  message->Profile = profile;
  if (!reader->ReadMessage(*message) || message->Uid != uid) return nullptr;
  return message;
}

// --- attachment extraction ---------------------------------------------------------

bool ReadAttachmentItemInfo(int32_t item, TAttachmentItemInfo& info) {
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db) return false;
  std::string part;
  {
    // The lock is held across the field reads, so that the values belong together.
    DBAccessLockHold hold;
    info.FolderPath = db->GetFieldString(mailfield::kFolderPath, item);
    info.Profile = db->GetFieldString(mailfield::kProfile, item);
    info.ParentUid = static_cast<uint32_t>(std::strtoul(db->GetFieldString(mailfield::kParentUid, item).c_str(), nullptr, 10));
    info.Position = std::strtoull(db->GetFieldString(mailfield::kPosition, item).c_str(), nullptr, 10);
    part = db->GetFieldString(mailfield::kEid1, item);
  }
  // Stored from 1, used from 0: "3" gives 2 and an empty field gives 0. Text without a number
  // gives -1, which BeginAttachmentPart refuses.
  info.PartIndex = (part.empty() ? 1 : std::atoi(part.c_str())) - 1;
  return true;
}

void TNetscapeAttachmentExtractor::ReadItemInfo() {
  TAttachmentItemInfo info;
  if (!ReadAttachmentItemInfo(ItemNum, info)) {
    StepNumber = 3;
    return;
  }
  FolderName = info.FolderPath;
  Profile = info.Profile;
  ParentUid = info.ParentUid;
  Position = info.Position;
  PartIndex = info.PartIndex;
  StepNumber = 1;
}

void TNetscapeAttachmentExtractor::LocateAttachmentPart() {
  // Runs again while StepNumber stays 1. The first call tries the stored position; if that fails
  // it opens the folder, and each later call reads one message until a uid matches or the file
  // ends, which splits a long search over many calls.
  if (!Reader && !Message) {
    Message = FetchNetscapeMessage(Profile, FolderName, Position, ParentUid);
    if (!Message) {
      // The message moved: look for it from the start of its folder.
      Reader = OpenNetscapeFolder(Profile, FolderName);
      if (!Reader) {
        StepNumber = 3;
        return;
      }
      Message = std::make_unique<TEmailMessage>(true);
      Message->Client = "Mozilla";
      Message->Profile = Profile;
      return;
    }
  } else if (Reader) {
    Message->Clear();
    Message->Client = "Mozilla";
    Message->Profile = Profile;
    if (!Reader->ReadMessage(*Message)) {
      StepNumber = 3;
      return;
    }
  }
  if (Message->Uid != ParentUid) return;
  StepNumber = BeginAttachmentPart(*Message, PartIndex, FileName) ? 2 : 3;
}

void TNetscapeAttachmentExtractor::SaveAttachmentPart() {
  if (!SaveAttachmentPartSlice(*Message, PartIndex, Invert, FileName)) return;
  Message.reset();
  StepNumber = 3;
}

bool BeginAttachmentPart(TEmailMessage& message, int index, std::string& file_name) {
  file_name.clear();
  if (!message.Mime || index < 0 || index >= static_cast<int>(message.Mime->Attachments.size())) return false;
  try {
    TMailPart& part = *message.Mime->Attachments[static_cast<size_t>(index)];
    file_name = MakeTempFileName(AttachmentPartName(message, part), false);
    part.BeginDecode();
    return true;
  } catch (const std::exception&) {
    file_name.clear();
    return false;
  }
}

bool SaveAttachmentPartSlice(TEmailMessage& message, int index, bool invert, std::string& file_name) {
  try {
    TMailPart& part = *message.Mime->Attachments.at(static_cast<size_t>(index));
    const uint64_t start = plat::TickMillis();
    // At least one step runs in a call, so decoding moves on even when a step takes longer than
    // the limit. On a timeout nothing has been written yet.
    while (!part.DecodeStep())
      if (plat::TickMillis() - start > 50) return false;
    if (invert) InvertStreamBytes(part.DecodedBody);
    std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
    out.write(part.DecodedBody.data(), static_cast<std::streamsize>(part.DecodedBody.size()));
    // Closing flushes the stream, so a late write error, such as a full disk, still shows in the
    // test below.
    out.close();
    if (!out) file_name.clear();
  } catch (const std::exception&) {
    file_name.clear();
  }
  // True means finished, not succeeded: a failure, a bad index included, is told by the empty
  // `file_name`.
  return true;
}

std::unique_ptr<TAttachmentExtractor> CreateNetscapeAttachmentExtractor(int32_t item_num, bool invert) {
  return std::make_unique<TNetscapeAttachmentExtractor>(item_num, invert);
}

}  // namespace j8
