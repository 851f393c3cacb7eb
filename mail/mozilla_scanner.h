#pragma once
// The mail of the Mozilla family (Thunderbird, SeaMonkey, the old suite and
// Netscape) as source 4 of the combined database (client "Mozilla"): the
// scanner, its incremental pass over the profiles' mail files, the reader
// of one mail file (skipping messages that "X-Mozilla-Status" marks deleted,
// taking the read state from it), the fetch of one indexed message by its
// position, and the extractor that writes one attachment of an indexed
// message to a temporary file.
//
// Thread: the scanner thread, except the fetch and the extractor (the
// caller's, usually the user-interface thread).
#include <cstdint>
#include <memory>
#include <string>

#include "mail/attachments.h"
#include "mail/email_scanner.h"
#include "mail/mail_watch.h"
#include "mail/mbox_files.h"

namespace j8 {

class TEmailMessage;

// The read state from the message's "X-Mozilla-Status" (the second header
// when there are two); false when the message is marked deleted.
bool ReadMozillaStatus(TEmailMessage& message);

class TNetscapeFolder : public TMailFolder {
 public:
  // Opens the folder's mail file (raises when it cannot).
  explicit TNetscapeFolder(const TMBoxFolder& folder);
  bool ReadMessage(TEmailMessage& message) override;
  int64_t GetProgressPosition() override { return static_cast<int64_t>(file_.GetPosition()); }
  int64_t GetProgressTotal() override { return static_cast<int64_t>(file_.GetSize()); }
  bool FileChanged() override { return file_.FileChanged(); }
  TMBoxFile& File() { return file_; }

 private:
  TMBoxFile file_;
  TMBoxFolder folder_;
};

class TIncrementalNetscape : public TIncrementalMBox {
 public:
  using TIncrementalMBox::TIncrementalMBox;

 protected:
  std::unique_ptr<TFolderList> GetFolderList() override;
  std::vector<std::string> GetExcludedFolders() override;
  std::string GetClientName() override { return "Mozilla"; }
  std::unique_ptr<TMailFolder> OpenFolder(const TMBoxFolder& folder) override;
  void ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) override;
};

class TNetscapeEmailScanner : public TEmailScanner {
 public:
  TNetscapeEmailScanner();
  ~TNetscapeEmailScanner() override;
  void FillFolderSelection(IFolderSelection& form) override;
  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  void StellentHasArrived() override;
  bool IsClientInstalled() override;
  // A mail file that changed since the last pass starts the next one (when
  // the scanner is complete; during a pass, once it completes).
  void PollChanges() override;
  void OnScanStop() override;

  std::unique_ptr<TIncrementalNetscape> Pass;
  // The folders of the last pass's mail files.
  TMailFileWatch Watch;
};

// The scanner thread's start-up creates the one scanner.
void CreateNetscapeEmailScanner();

// The folder's reader; null when it is not listed.
std::unique_ptr<TNetscapeFolder> OpenNetscapeFolder(const std::string& profile, const std::string& folder_name);
// The message at `position` of the folder's file when its uid is still `uid`.
std::unique_ptr<TEmailMessage> FetchNetscapeMessage(const std::string& profile, const std::string& folder_name,
                                                    uint64_t position, uint32_t uid);

class TNetscapeAttachmentExtractor : public TAttachmentExtractor {
 public:
  using TAttachmentExtractor::TAttachmentExtractor;

 protected:
  void ReadItemInfo() override;
  void LocateAttachmentPart() override;
  void SaveAttachmentPart() override;

 private:
  std::string FolderName, Profile;
  uint32_t ParentUid = 0;
  uint64_t Position = 0;
  int PartIndex = 0;
  std::unique_ptr<TEmailMessage> Message;
  std::unique_ptr<TNetscapeFolder> Reader;
};

std::unique_ptr<TAttachmentExtractor> CreateNetscapeAttachmentExtractor(int32_t item_num, bool invert);

// One slice of a mail-file scanner: measure and step the pass for up to
// `budget_ms`, stopping early when it waits; true when the pass is done.
bool RunMBoxPassSlice(TIncrementalMBox& pass, uint64_t budget_ms);
// A scanner's slice of its pass: the rescan ends with the pass, unless the
// pass waits for the document filters (it then stays open with their
// download status).
void RunMBoxScanSlice(TEmailScanner& scanner, TIncrementalMBox& pass);

// What the extractors read of an attachment item to find its message: its
// folder path and profile, the parent's uid and place, and the attachment's
// index (from 0). False when the database is not there.
struct TAttachmentItemInfo {
  std::string FolderPath, Profile;
  uint32_t ParentUid = 0;
  uint64_t Position = 0;
  int PartIndex = 0;
};
bool ReadAttachmentItemInfo(int32_t item, TAttachmentItemInfo& info);

// The extractors' steps over a parsed message: names the temporary file of
// attachment `index` and begins decoding it (false, and no file name, when
// there is no such part or it cannot be begun); then decodes for at most
// 50 ms a call and, when done, writes the bytes (complemented when asked)
// to the file, clearing the name when that fails. False while decoding.
bool BeginAttachmentPart(TEmailMessage& message, int index, std::string& file_name);
bool SaveAttachmentPartSlice(TEmailMessage& message, int index, bool invert, std::string& file_name);

}  // namespace j8
