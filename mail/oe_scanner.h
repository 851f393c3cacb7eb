#pragma once
// The mail of Outlook Express as source 2 of the combined database (client
// "OE"), read in place from a store folder of .dbx files (one copied from an
// old machine will do; see mail/dbx_file.h for where it is found).
//
// A scan reads the folder list of "folders.dbx", drops the folders the user
// excluded (and the subtree of folder 5 unless it was included), and skips
// every folder whose file did not change since its last complete scan. A
// changed folder is walked message by message: a message already indexed
// is kept, a new one is read (its body chain parsed as MIME, its
// attachments queued) and added, and the items not met are removed when the
// folder ends. A message's identity holds its read state, so a message that
// was read since is indexed again and its old item removed.
//
// Thread: the scanner thread, except the folder list for the selection tree
// and the extractor (the caller's, usually the user-interface thread).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/attachments.h"
#include "mail/dbx_file.h"
#include "mail/email_scanner.h"
#include "mail/mbox_files.h"
#include "scan/folder_selection.h"

namespace j8 {

class TEmailMessage;

// The folder key of the selection: the folder id in decimal + "\" + path.
std::string OEFolderKey(const Toe5_FolderInfo& folder);

// The whole folder list of "folders.dbx" with the folders' paths (empty
// when the file cannot be read).
TOEFolderList ReadOEFolders();
// A copy of the folder whose path is `path`; false when none.
bool LocateOEFolderByPath(const std::string& path, Toe5_FolderInfo& folder);
// Drops the subtree of folder 5 unless the included keys hold its key (the
// whole subtree then stays), then every folder without a file.
void PruneOEFolders(TOEFolderList& folders, const std::vector<std::string>& included);

// The identity of a message of `folder` from its record: folder path and
// id, read state, sender name, time received, subject, size and uid.
void FillOEMessage(TEmailMessage& message, const Toe5_FolderInfo& folder, const TOEMessageInfo& record);

// The reader of one folder file: walks its tree in slices of at most 50 ms,
// then gives its messages one by one.
class TOEFolderItems : public TMailFolder {
 public:
  explicit TOEFolderItems(const Toe5_FolderInfo& folder);
  bool IsOpen() const { return file_.IsOpen(); }
  // A message's identity (its uid 0 while the walk goes on: call again);
  // false after the last.
  bool ReadMessage(TEmailMessage& message) override;
  bool PrepareBody(TEmailMessage& message) override;
  void Reidentify(TEmailMessage& message, const TMBoxFolder& folder) override;
  int64_t GetProgressPosition() override { return index_ < 0 ? 0 : index_; }
  int64_t GetProgressTotal() override { return file_.ItemCount(); }
  bool FileChanged() override;
  const TOEMessageInfo* Current() const { return current_; }
  TOEFile& File() { return file_; }

 private:
  void WalkStep();

  Toe5_FolderInfo folder_;
  TOEFile file_;
  TOEMessageList records_;
  std::vector<uint32_t> pending_{0};
  bool walking_ = true;
  int64_t index_ = -1;
  const TOEMessageInfo* current_ = nullptr;
  int64_t mtime_ns_ = 0;
  uint64_t size_ = 0;
};

class TIncrementalOE : public TIncrementalMBox {
 public:
  using TIncrementalMBox::TIncrementalMBox;
  // "folders.dbx" can be read (before Init).
  bool OpenStore();

 protected:
  std::unique_ptr<TFolderList> GetFolderList() override;
  std::vector<std::string> GetExcludedFolders() override { return {}; }
  std::string GetClientName() override { return "OE"; }
  std::unique_ptr<TMailFolder> OpenFolder(const TMBoxFolder& folder) override;
  void ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) override;

 private:
  TOEFolderList folders_;
  std::map<std::string, Toe5_FolderInfo> by_path_;
};

class TOEEmailScanner : public TEmailScanner {
 public:
  TOEEmailScanner();
  ~TOEEmailScanner() override;
  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  void StellentHasArrived() override;
  // User-interface thread: the folders of "folders.dbx" by path, each below
  // its parent (folders of depth 0 at the top; id 0 and unnamed ones left
  // out), ticked unless the user excluded its key, all expanded.
  void FillFolderSelection(IFolderSelection& form) override;
  // The store folder is set and exists.
  bool IsClientInstalled() override;

  std::unique_ptr<TIncrementalOE> Pass;
};

void CreateOEEmailScanner();

// The message of `folder_path` whose uid is `uid`, read whole (body and
// attachments parsed); null when it is not there any more.
std::unique_ptr<TEmailMessage> FetchOEMessage(const std::string& folder_path, uint32_t uid);

// A small .eml file of an indexed message (its date, recipients, sender,
// subject and stored HTML body; line breaks inside header values become
// spaces): a new temporary file named after the file name part of
// `file_name` when `temporary`, else `file_name` itself. The file written;
// "" when it could not be.
std::string WriteOEMessageFile(int32_t item_num, const std::string& file_name, bool temporary);

class TOEAttachmentExtractor : public TAttachmentExtractor {
 public:
  using TAttachmentExtractor::TAttachmentExtractor;

 protected:
  void ReadItemInfo() override;
  void LocateAttachmentPart() override;
  void SaveAttachmentPart() override;

 private:
  std::string FolderPath;
  uint32_t ParentUid = 0;
  int PartIndex = 0;
  std::unique_ptr<TEmailMessage> Message;
};

std::unique_ptr<TAttachmentExtractor> CreateOEAttachmentExtractor(int32_t item_num, bool invert);

}  // namespace j8
