#pragma once
// What the mail-file connectors (the Mozilla family and Eudora) share: the
// folder records and their list, the reader that splits a mail file into
// messages ("From " lines) or reads one message of known place and length,
// the abstract reader of one folder, and the incremental pass over all the
// folders of one client. The pass skips a folder whose file did not change
// since its last complete scan, reads a changed one from its start (messages
// already indexed keep their items, new ones are added, vanished ones are
// removed when the folder ends), gives identical messages distinct ids, and
// reads a folder again when its file changes while it is read.
//
// Mail files may end their lines with CR LF or with LF alone (as Linux mail
// clients write them); both split the same way, and positions are 64-bit.
//
// Thread: the scanner thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/date_utils.h"

namespace j8 {

class IFolderSelection;
class TEmailMessage;
class TProgressScanner;

// A message longer than this is indexed from its first bytes only; the
// reader then skips to the next message without holding the rest.
constexpr uint64_t kMaxMBoxMessageBytes = 64ull << 20;
// Blank lines before a mail file's first "From " line are passed over up to
// this many bytes.
constexpr uint64_t kMaxLeadingBlankBytes = 64 * 1024;
// A byte of a blank line: CR, LF, blank or TAB.
inline bool IsMBoxBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// One mail folder or, in tree mode, one node of the folder-selection tree.
struct TMBoxFolder {
  std::string FileName;     // the mail file (Eudora: its table of contents)
  std::string DisplayName;  // shown in the tree and the log
  std::string FolderName;   // names below the profile joined by "\" (field 10)
  std::string Profile;      // field 20; empty for Eudora and tree-only nodes
  int Level = 0;            // depth in the selection tree
};

class TFolderList {
 public:
  void AddFolder(const std::string& file_name, const std::string& display_name, const std::string& folder_name,
                 int level, const std::string& profile);
  int Count() const { return static_cast<int>(items_.size()); }
  TMBoxFolder* GetFolder(int index) { return &items_.at(static_cast<size_t>(index)); }
  // An index at or past the count is ignored.
  void DeleteFolder(int index);
  void DeleteLast();
  // The first record of exactly that profile and folder name; null when none.
  TMBoxFolder* FindFolder(const std::string& profile, const std::string& folder_name);

 private:
  std::vector<TMBoxFolder> items_;
};

// Profile + "\" + folder name: the key of a folder in the excluded list.
std::string MailFolderKey(const TMBoxFolder& folder);
bool IsFolderExcluded(const std::vector<std::string>* excluded, const std::string& key);
// Fills the Folder Selection tree from a tree-mode list: a node per record
// (its display name, the key Profile + "\" + FolderName), below the last
// node of the level above; ticked unless the source's excluded list (the
// conduit's) holds its key. Every node ends expanded.
void FillMailFolderSelection(TFolderList& list, int source, IFolderSelection& form);

// A mail file opened for reading. Raises when it cannot be opened.
class TMBoxFile {
 public:
  explicit TMBoxFile(const std::string& file_name);
  ~TMBoxFile();
  TMBoxFile(const TMBoxFile&) = delete;
  TMBoxFile& operator=(const TMBoxFile&) = delete;

  const std::string& FileName() const { return name_; }
  uint64_t GetPosition() const { return pos_; }
  void SetPosition(uint64_t pos) { pos_ = pos; }
  uint64_t GetSize() const { return size_; }
  // The file by its name is no longer the file as it was when opened (its
  // last-write time, size or identity differ, or it is gone).
  bool FileChanged();
  // The line at the position begins with "From "; a line of 5 characters or
  // more that does not is logged "Error finding message boundary in <file>".
  bool AtMessageStart();
  // Length > 0: exactly that many bytes (fewer at the end of the file) from
  // the position. Length 0: up to the next line beginning "From " after a
  // line end (LF, so CR LF files split as before), or to the end of the
  // file. False (nothing read) when not AtMessageStart. A message above
  // kMaxMBoxMessageBytes keeps its first bytes (Truncated set).
  bool ReadMessage(uint64_t length);

  std::string MessageText;
  bool Truncated = false;

 private:
  // Reads up to `count` bytes at `at`; the number read.
  size_t ReadAt(uint64_t at, char* out, size_t count);
  // From the start of the file, past the blank lines before the first line
  // (at most kMaxLeadingBlankBytes of them).
  void SkipLeadingBlankLines();

  std::string name_;
  int fd_ = -1;
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  uint64_t ino_ = 0;
};

// The reader of one mail folder, message by message.
class TMailFolder {
 public:
  virtual ~TMailFolder() = default;
  // Reads and parses the next message into `message`; false at the end.
  virtual bool ReadMessage(TEmailMessage& message) = 0;
  virtual int64_t GetProgressPosition() = 0;
  virtual int64_t GetProgressTotal() = 0;
  virtual bool FileChanged() = 0;
  // Fills the body and the header fields of a read message that is to be
  // added (its body, recipients, sender); false when it cannot be read, and
  // the message is skipped. By default from the parsed message.
  virtual bool PrepareBody(TEmailMessage& message);
  // The message's identity again after its duplicate count was raised.
  virtual void Reidentify(TEmailMessage& message, const TMBoxFolder& folder);
};

// The uid of a read message: CRC-32 of its profile and folder, its header
// lines (each with CR LF) and its read state, with "#" + DuplicateCount when
// that is above 0. The folder is part of it, so that a copy of a message in
// another folder keeps attachments of its own.
uint32_t MakeMBoxUid(TEmailMessage& message);
// The members of a parsed message: folder path, sender, date (the fallback
// when the message has none), subject and prefix, size, source id and uid.
void FillMBoxMessage(TEmailMessage& message, int64_t size, const std::string& folder_name,
                     TDateTime fallback_date);
// The body (HTML part, plain part, alternative, mixed) and its size; for
// Eudora the "<x-flowed>" marks removed.
void ExtractMBoxBody(TEmailMessage& message);

// One scan pass over the folders of one client. Construct, then Init; call
// MeasureStep until it answers false, then Step until it answers true.
class TIncrementalMBox {
 public:
  explicit TIncrementalMBox(TProgressScanner& scanner);
  virtual ~TIncrementalMBox();

  // The constructor's work (it calls the client's operations).
  void Init();
  // Without scanning: whether a folder of the client (not excluded) changed
  // since its last complete scan, or was never scanned.
  bool HasChangedFolders();
  // One folder measured; false when measuring is over.
  bool MeasureStep();
  // One message (or one retry); true when every folder is done.
  bool Step();
  // The last Step waits for something outside (the attachment queue, a
  // write session): the slice should end.
  bool Waiting() const { return waiting_; }

  bool Ready = false;
  bool RestartWanted = false;
  std::unique_ptr<TEmailMessage> Message;

  // The mail files of the pass, after the user's exclusions (what the
  // client's scanner watches between passes); set by Init.
  std::vector<std::string> MailFiles;
  // Counts of the pass (logs, tests).
  int FoldersRead = 0;
  int Restarts = 0;

 protected:
  virtual std::unique_ptr<TFolderList> GetFolderList() = 0;
  virtual std::vector<std::string> GetExcludedFolders() = 0;
  virtual std::string GetClientName() = 0;
  virtual std::unique_ptr<TMailFolder> OpenFolder(const TMBoxFolder& folder) = 0;
  virtual void ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) = 0;
  // What must be unchanged for a folder to be skipped: the last-write time
  // to the nanosecond and the size of its file(s).
  virtual std::string FolderStamp(const TMBoxFolder& folder);

  TProgressScanner& Scanner;

 private:
  bool OpenNextFolder();
  void RestartFolder();
  bool ReadNext();
  bool PrepareMessage(bool& stop);
  bool AddCurrentMessage();
  void FinishFolder();
  void SetProgress(int64_t position);
  void LoadFolderUids();
  bool UnchangedSinceScan(const TMBoxFolder& folder);
  // True when the read message is already indexed in this folder; raises
  // its duplicate count while another message of the pass has its uid.
  bool AlreadyIndexed(TEmailMessage& message, const TMBoxFolder& folder);

  std::unique_ptr<TFolderList> folders_;
  std::unique_ptr<TMailFolder> reader_;
  bool message_pending_ = false;
  bool folder_skipped_ = false;
  // The mail file's time and stamp taken before it was opened: a change
  // while it is read is seen at the next pass.
  TDateTime folder_time_ = 0;
  std::string folder_stamp_;
  bool measuring_ = true;
  bool waiting_ = false;
  int folder_index_ = 0;
  int new_count_ = 0;
  int64_t done_total_ = 0;
  int64_t grand_total_ = 0;
  std::string client_;
  // The uids of the folder's items (the uid holds the profile and folder,
  // so no other folder's item can share one), and those added in this pass.
  std::unordered_map<uint32_t, std::vector<int>> folder_uids_;
  std::unordered_set<uint32_t> added_uids_;
};

// The local last-write time of a file; 0 when it cannot be read.
TDateTime FileLocalWriteTime(const std::string& path);
// "<mtime ns>:<size>" of a file; "" when it cannot be read.
std::string FileStamp(const std::string& path);

}  // namespace j8
