#pragma once
// TEmailMessage: the index item of one e-mail in the combined database. Every
// mail reader fills one per message and hands it to AddToIndex; the engine
// pulls each field's stored and indexed text through the TIndexItem slots.
// Also the helpers every reader uses to fill an item: the body conversion to
// the stored HTML form, the subject prefix split, the recipient texts, the
// mapping from a parsed message, the entry-id split and the unique id.
//
// Thread: an item is filled and added by one thread (the scanner thread);
// the free helpers are pure.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "index/index_item.h"
#include "mail/mime_message.h"

namespace j8 {

// Fields of the combined database the mail items use.
namespace mailfield {
constexpr int kSrc = 0, kType = 1, kName = 2, kPath = 3, kDate = 4, kSize = 5, kBody = 6, kContent = 7,
              kClient = 8, kFolderName = 9, kFolderPath = 10, kFlag = 12, kCompleted = 13, kSubjectAll = 14,
              kFrom = 15, kTo = 16, kCc = 17, kBcc = 18, kAttachments = 19, kProfile = 20, kImportance = 21,
              kRead = 22, kContacts = 23, kCategories = 24, kSensitivity = 25, kExpiry = 26, kReminder = 27,
              kReadReceipt = 28, kDeliveryReceipt = 29, kReplyTo = 30, kUid = 59, kParentUid = 60, kTime = 61,
              kEid1 = 62, kEid2 = 63, kEid3 = 64, kStoreId = 65, kFolderId = 66, kPrefix = 67, kSubject = 68,
              kPosition = 69, kSourceId = 70;
}

class TEmailMessage : public TIndexItem {
 public:
  // With `with_mime` the item owns a MIME reader for its raw message.
  explicit TEmailMessage(bool with_mime = false);
  ~TEmailMessage() override;

  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  // Empties every member; the owned reader stays.
  void Clear() override;

  std::string Sender;
  TDateTime Date = 0;
  std::string SubjectPrefix, Subject, FolderPath, Eid1, Eid2, Eid3, StoreId, FolderId;
  bool BodyIsHtml = false;
  std::string Body, Client, To, Cc, Bcc, AttachmentNames;
  // The plain alternative of an HTML body (not stored): its words find the
  // message too, where the two alternatives differ.
  std::string AlternativeText;
  int32_t Size = 0;
  std::string Profile;
  uint32_t Uid = 0;
  int32_t DuplicateCount = 0;
  std::string Importance, Contacts, Categories, Sensitivity;
  TDateTime Expiry = 0;
  std::string ReadReceipt, DeliveryReceipt, ReplyTo;
  TDateTime Reminder = 0;
  std::string FlagText;
  TDateTime Completed = 0;
  std::string ReadState, ModTime;
  uint64_t Position = 0;
  uint32_t SourceId = 0;
  std::unique_ptr<TMailMessage2000> Mime;
  bool AttachmentsDone = false;

 private:
  // The converted body, made once per fill (the engine asks for field 6
  // twice).
  const std::string& StoredBody();
  std::string stored_body_;
  std::string stored_from_;
  bool stored_valid_ = false;
};

// The stored HTML form of a body: an HTML body sanitised, a plain one
// escaped, with its URLs linked, inside "<html><body><code>...".
std::string EmailBodyToHtml(const std::string& body, bool is_html);
// Drops script, iframe and meta elements and the body's load and unload
// handlers. Never longer than the input.
std::string SanitizeHtmlBody(const std::string& html);
// The scheme kind (1 "www.", 2 file, ... 11 wais) of a URL at the start of
// `text`; false when none.
bool MatchUrlScheme(const std::string& text, size_t pos, int& kind);
// The run of URL characters at `pos`.
size_t UrlRunLength(const std::string& text, size_t pos);

void SplitSubjectPrefix(const std::string& subject, std::string& prefix, std::string& rest);
// Name + " [" + Address + "]", or Address alone when Name is empty.
std::string FormatNameAddress(const std::string& name, const std::string& address);
// "; "-joined FormatNameAddress of each recipient.
std::string RecipientsToText(TMailRecipients& recipients);
// The addresses of a stored recipient text: the text between "[" and "]" of
// each ";"-separated piece, or the piece itself; trimmed, empty ones left out.
void ParseAddressList(const std::string& text, std::vector<std::string>& list);
// To, Cc, Bcc, sender, reply-to and importance from the owned reader.
void FillEmailFromMime(TEmailMessage& message);
// date|size|subject(32)|sender(32).
std::string MakeEmailSummaryKey(const TEmailMessage& message);
// A Windows FILETIME (100 ns since 1601, UTC) as local date-time; 0 for 0.
TDateTime FileTimeToLocalDateTime(uint64_t file_time);
void SplitEntryId(const std::string& id, std::string& eid1, std::string& eid2, std::string& eid3);
// Fields 62 to 64 of a combined-database item joined.
std::string GetEmailEntryId(int32_t item_num);
// The xor of the CRC-32 values of P1, P2, P4 + P5, P3, P6, P7 and P8; never 0.
uint32_t MakeEmailUid(const std::string& p1, const std::string& p2, const std::string& p3,
                      const std::string& p4, const std::string& p5, const std::string& p6,
                      const std::string& p7, uint32_t p8);
// The last component of a folder path: after the last "\", ":" or "/".
std::string LastFolderComponent(const std::string& path);
// The date number as stored in field 4 ("38354.54167").
std::string EmailDateText(TDateTime date);
// Loads the e-mail scan log's detail level ([General] "EmailLogDetail",
// LoadLogDetailLevel of the Email tab); the main window calls it at start.
void InitEmailScanSettings();

}  // namespace j8
