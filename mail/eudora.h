#pragma once
// Eudora mail as source 3 of the combined database (client "Eudora"), read
// from an Eudora folder copied to this machine: "descmap.pce" describes each
// folder level, every mailbox is a ".mbx" mail file beside a ".toc" table of
// contents that gives each message's place, length, time and read state,
// and attachments are files of their own named by "Attachment Converted:"
// lines in the bodies.
//
// The data folder is the setting [General] "EudoraFolder". An attachment
// path from a message is used only when it lies inside the attachment
// folder (a message must not make any local file an indexed attachment);
// a path that does not (Windows paths of old mail among them) is looked up
// by its file name in that folder.
//
// Thread: the scanner thread; GetEudoraFolder on the user-interface thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/email_scanner.h"
#include "mail/mail_watch.h"
#include "mail/mbox_files.h"

namespace j8 {

// [General] "EudoraFolder" when it is an existing folder; "".
std::string GetEudoraFolder();
// The folder of converted attachments, cached for the run ("" when none):
// [Settings] "AutoReceiveAttachmentsDirectory" of the folder's "eudora.ini",
// else the folder's "attach".
std::string GetEudoraAttachmentFolder();
void ResetEudoraAttachmentFolder();

struct TEudoraEntry {
  uint32_t Offset = 0, Length = 0;
  TDateTime Time = 0;
  bool IsRead = false;
};

class TEudoraTOC {
 public:
  explicit TEudoraTOC(const std::string& toc_path);
  bool IsOpen() const { return ok_; }
  int EntryCount() const { return count_; }
  // The complete entries, at most the header's count.
  void ReadEntries(std::vector<TEudoraEntry>& entries);

 private:
  std::string path_;
  bool ok_ = false;
  int count_ = 0;
};

// A TOC time (seconds since 1970, unsigned) as local 1970 + seconds
// converted once from local time to UTC.
TDateTime EudoraTocTime(uint32_t seconds);

int FindEudoraFolders(const std::string& dir, TFolderList& list, bool tree_mode, int level,
                      const std::string& parent_name, int depth = 0);
// An empty `dir` means the conduit's Eudora folder.
std::unique_ptr<TFolderList> GetEudoraFolderList(bool tree_mode, const std::string& dir);

class TEudoraFolder : public TMailFolder {
 public:
  explicit TEudoraFolder(const TMBoxFolder& folder);
  bool HasMailFile() const { return file_ != nullptr; }
  bool ReadMessage(TEmailMessage& message) override;
  int64_t GetProgressPosition() override { return static_cast<int64_t>(index_); }
  int64_t GetProgressTotal() override { return static_cast<int64_t>(entries_.size()); }
  bool FileChanged() override { return file_ && file_->FileChanged(); }

 private:
  std::unique_ptr<TMBoxFile> file_;
  std::vector<TEudoraEntry> entries_;
  size_t index_ = 0;
  TMBoxFolder folder_;
};

// The attachments named by "Attachment Converted:" lines of the body.
void ProcessEudoraAttachments(TEmailMessage& message, bool& stop, std::string& names);
// The path an "Attachment Converted:" line names, as it will be used: inside
// the attachment folder (links resolved), else the file of the same name
// there; "" when neither exists. `name` gets the file name.
std::string ResolveEudoraAttachment(const std::string& path, std::string& name);

class TIncrementalEudora : public TIncrementalMBox {
 public:
  using TIncrementalMBox::TIncrementalMBox;

 protected:
  std::unique_ptr<TFolderList> GetFolderList() override;
  std::vector<std::string> GetExcludedFolders() override;
  std::string GetClientName() override { return "Eudora"; }
  std::unique_ptr<TMailFolder> OpenFolder(const TMBoxFolder& folder) override;
  void ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) override;
  std::string FolderStamp(const TMBoxFolder& folder) override;
};

class TEudoraEmailScanner : public TEmailScanner {
 public:
  TEudoraEmailScanner();
  ~TEudoraEmailScanner() override;
  void FillFolderSelection(IFolderSelection& form) override;
  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  void StellentHasArrived() override;
  bool IsClientInstalled() override;
  // A mail file that changed since the last pass starts the next one (when
  // the scanner is complete; during a pass, once it completes).
  void PollChanges() override;
  void OnScanStop() override;

  std::unique_ptr<TIncrementalEudora> Pass;
  // The folders of the last pass's mail files.
  TMailFileWatch Watch;
};

void CreateEudoraEmailScanner();

}  // namespace j8
