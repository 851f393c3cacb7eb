#pragma once
// Attachments: every attachment of an indexed message becomes an item of its
// own in the combined database, a child of the message (its parent uid,
// field 60, is the message's uid, field 59). The mail readers hand
// TAttachment items to one process-wide queue, which adds them to the index
// one at a time and has their text extracted (owner 3 of the text-extraction
// client) from a temporary copy written complemented (every byte b as
// 255 - b), so that no attachment's bytes lie in the temp folder as they are.
//
// Thread: the queue, its flags and the failed-item holder belong to the
// scanner thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "base/temp_file.h"
#include "index/index_item.h"
#include "index/item_results.h"

namespace j8 {

class TEmailMessage;
class TMailPart;

constexpr int kAttachmentTextOwner = 3;
// WM_PLACE_ATTACHMENT_TAB (WM_USER + 510).
constexpr uint32_t kWmPlaceAttachmentTab = 0x0400 + 510;

class TAttachment : public TIndexItem {
 public:
  TAttachment() { Clear(); }
  // Deletes the temporary file.
  ~TAttachment() override;

  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  // Empties every member but the temporary file.
  void Clear() override;
  // Copies every member but the temporary file.
  void Assign(const TAttachment& other);

  std::string FileName;
  TDateTime Date = 0;
  std::string Sender, To, SubjectPrefix, Subject;
  int32_t Size = 0;
  std::string TypeText, Path, Client, FolderPath, Profile, AttachmentNumber, StoreId;
  uint32_t ParentUid = 0;
  int64_t Position = 0;
  std::string Kind = "Email";
  TTempFile* TempFile = nullptr;  // owned
};

// The fields an attachment takes from its message: date, sender, to,
// subject and its prefix, parent uid, kind "Email", position, client,
// folder and profile.
void FillAttachmentFromMessage(TAttachment& attachment, const TEmailMessage& message);

// Appends the attachment to the queue when the desktop window has an
// Attachment tab and the attachment has a name (and posts
// WM_PLACE_ATTACHMENT_TAB); otherwise it is freed.
void Enqueue(std::unique_ptr<TAttachment> attachment);

// Queues the attachments of the message's parsed MIME reader. Stops when 50 ms
// have passed (Names then empty; call again until AttachmentsDone) or when
// content should wait for the document filters (`skipped_for_filters`).
void QueueMessageAttachments(TEmailMessage& message, bool& skipped_for_filters, std::string& names);
// False exactly when the document filters are missing and the file's content
// should be indexed.
bool CanQueueAttachmentContent(const std::string& file_name, int64_t size);
// Logs (e-mail scan log, level 1) an attachment whose size is over the
// content size limit, whose text is therefore not indexed; true when it is.
bool LogAttachmentOverSizeLimit(const TEmailMessage& message, const std::string& file_name, int64_t size);
// The part's file name, or the message's subject + ".eml" for an attached
// message without one; "" when none.
std::string AttachmentPartName(TEmailMessage& message, TMailPart& part);
void InvertStreamBytes(std::string& bytes);
// Complements a file in place; false on any failure.
bool InvertFileBytes(const std::string& path);

// One step of the queue: true while it is busy (readers wait before adding a
// message). Scanner thread.
bool AttachmentQueueStep();
// Frees every queued attachment (the combined database was loaded).
void ClearAttachmentQueue();
// Completes, without text, the item whose text extraction failed.
void FinishFailedAttachmentText();
// The number of queued attachments (progress, tests).
size_t AttachmentQueueLength();

bool IsZipMemberItem(int32_t item_num);
int32_t GetParentItem(int32_t item_num);
std::vector<int32_t> GetChildItems(int32_t item_num);

// The text-extraction client's callbacks of the queue (also for tests).
void OnAttachmentAbandoned(int item_num, const std::string& path);
bool OnAttachmentMember(const std::string& member_path, int64_t size, bool indexable, int& item_num,
                        TDateTime date);
void OnAttachmentTextError(int item_num, int error_code);

// Whether the desktop window has an Attachment tab (the main window installs
// its answer; true until then).
void SetAttachmentTabProbe(std::function<bool()> probe);

// A step-wise extractor of one attachment item's file: ReadItemInfo reads
// the item (then step 1), LocateAttachmentPart finds the part in its parent
// message and names the file (then step 2, or 3 when not found),
// SaveAttachmentPart decodes in slices and writes the file (then step 3).
class TAttachmentExtractor : public TStateContainer {
 public:
  TAttachmentExtractor(int32_t item_num, bool invert) : ItemNum(item_num), Invert(invert) {}
  bool Step() override;

  int StepNumber = 0;
  int32_t ItemNum;
  bool Invert;
  std::string FileName;  // the file written; empty until then

 protected:
  virtual void ReadItemInfo() = 0;
  virtual void LocateAttachmentPart() = 0;
  virtual void SaveAttachmentPart() = 0;
};

}  // namespace j8
