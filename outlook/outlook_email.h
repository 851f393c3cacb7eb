#pragma once
// The mail of the Outlook data files (source 1 of the combined database,
// client "Outlook"): which folders and message classes are mail, how a
// message's properties become the columns of a TEmailMessage, its key and
// same-item test, its attachments (embedded messages read breadth first,
// their attachments numbered after the outer ones, every one a child item
// of the message), the scanner, and the retrieval of one attachment's file.
//
// Thread: the scanner thread, except the attachment retrieval (the caller's).
#include <memory>
#include <string>

#include "mail/attachments.h"
#include "mail/email_scanner.h"
#include "outlook/outlook_core.h"

namespace j8 {

class TEmailMessage;

class TIncrementalOutlookEmail : public TIncrementalOutlook {
 public:
  explicit TIncrementalOutlookEmail(TProgressScanner* scanner);
  void SetupKind() override;
  bool IsStoreListed(const TMapiFolder& store) override;
  bool IsFolderOfKind(const mapi::TPropValue& container_class, bool at_root, bool def) override;
  bool IsSkippedDefaultFolder(const TMapiFolder& folder) override;
  bool WantsMessageClass(const std::string& cls) const override;
  bool ReadItem() override;
  std::string GetItemKey() override;
  bool IsSameItem(int item_num) override;

  TEmailMessage& Message();

 private:
  std::string GetSenderText(mapi::IMessage& m);
  std::string GetRecipientsText(mapi::IMessage& m, int type);
  void GetBodyText(mapi::IMessage& m, std::string& body, bool& is_html);
};

// The attachments of `message` as items of `parent` (breadth first over the
// embedded messages); names joined with ", ". `skipped` when content waits
// for the document filters (nothing queued then). Shared with the contacts.
// `kind` is the attachment items' kind text ("Email", "Contacts").
void ReadOutlookAttachments(TIncrementalOutlook& reader, mapi::IMessage& message, const TEmailMessage& parent,
                            std::string& names, bool& skipped, const std::string& kind = "Email");
// The data of one attachment (an embedded message gives its HTML or plain
// body); false when there is none.
bool ReadAttachmentData(mapi::IAttach& attach, std::string& data);
// The display name of an attachment (its long name, else its short name; an
// embedded message's subject + ".htm").
std::string GetAttachmentDisplayName(mapi::IAttach& attach);

class TOutlookEmailScanHelper : public TOutlookScanHelper {
 public:
  using TOutlookScanHelper::TOutlookScanHelper;
  std::unique_ptr<TIncrementalOutlook> NewReader() override;
  void OnItemsSkipped() override;
};

class TOutlookEmailScanner : public TEmailScanner {
 public:
  TOutlookEmailScanner();
  ~TOutlookEmailScanner() override;
  void FillFolderSelection(IFolderSelection& form) override;
  void OnScanStart() override;
  void OnScanIdle(bool& more) override;
  void OnScanComplete() override;
  void StellentHasArrived() override;
  bool IsClientInstalled() override;

  std::unique_ptr<TOutlookEmailScanHelper> Companion;
};

void CreateOutlookEmailScanner();

// Outlook counts as present when the list holds a data file that can be
// read.
bool IsOutlookInstalled();

// Writes one attachment of an indexed Outlook message (numbered as the
// reader numbers them) to a temporary file; "" when it cannot.
std::string ExtractOutlookAttachment(const std::string& profile, const std::string& store_id_hex,
                                     const std::string& entry_id_hex, int number, bool invert);
std::unique_ptr<TAttachmentExtractor> CreateOutlookAttachmentExtractor(int32_t item_num, bool invert);

}  // namespace j8
