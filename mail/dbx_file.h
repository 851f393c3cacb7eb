#pragma once
// The mail store of Outlook Express read in place: one store folder holds
// "folders.dbx" (the folder tree) and one .dbx file per mail folder. The
// files are only read, never written.
//
// A .dbx file (all numbers little-endian) has the offset of the root node of
// its index tree at 0x30 and its item count at 0xC4. A tree node names its
// own offset, two linked nodes and up to 255 entries (a record offset and a
// child node offset each). A record names its own offset and its length,
// then a table of properties (an index byte and a 24-bit value or data-area
// offset each) and its data area. A message body is a chain of blocks of at
// most 512 bytes of data.
//
// Everything read from a file is checked against the file's size; node and
// block chains are followed with a visited set, so a loop ends; the walk of
// a whole tree in one call is capped at 5000 levels (and keeps its own
// stack). A part that does not hold together is skipped and logged.
//
// Thread: a TOEFile belongs to the thread that made it. The store root is
// set on the user-interface thread and read from any.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace j8 {

class TEmailMessage;

// The store folder ("" when none): [General] "OEStoreRoot" when it is an
// existing folder, else the "Store Root" of the default identity in the
// registry, else the older "Store Root" value; ends with "/". The answer of
// the first call (made at start-up on the user-interface thread, which owns
// the settings) is kept for the run; SetOEStoreRoot replaces it.
void GetOEStoreRoot(std::string& path);
std::string GetOEStoreRoot();
// Replaces the kept store folder (Options, tests); "" looks it up again
// (the settings, then the registry). On the user-interface thread.
void SetOEStoreRoot(const std::string& path);
// The text of the message shown when a walk nests too deep (the language
// file's "IDS_091"); the program installs it at start-up.
void SetOELanguageText(std::function<std::string(const std::string& key)> text);

// The name of an entry in `folder` equal to `name` ignoring ASCII case (the
// exact name first); "" when none. Only plain names (no "/", not "." or
// "..") are looked up.
std::string FindStoreFile(const std::string& folder, const std::string& name);

struct Toe5_FolderInfo {
  uint32_t Id = 0, ParentId = 0;
  std::string Name, FileName, Path;
  int Depth = 0;
};
using TOEFolderList = std::vector<Toe5_FolderInfo>;

struct TOEMessageInfo {
  uint32_t Offset = 0;  // the record's own file offset
  uint32_t MessageNumber = 0;
  uint32_t Flags = 0;  // bit 7: read
  uint64_t TimeSent = 0, TimeReceived = 0;  // FILETIME
  uint32_t BodyOffset = 0;
  int32_t Size = 0;
  std::string MessageId, Subject, SenderAddressAndName, ReplyToId, Newsgroups, SenderName, SenderAddress,
      ReceiverName, AccountName, AccountKey;
};
using TOEMessageList = std::vector<TOEMessageInfo>;

// The data area of a message record read at most.
constexpr uint32_t kOEMaxRecordData = 16384;
// The depth of a whole-tree walk at which it stops.
constexpr int kOEMaxWalkDepth = 5000;

class TOEFile {
 public:
  // Opens store folder + file name (an absolute name as it is) for reading.
  // Not a regular file, or not readable: not open, and logged.
  explicit TOEFile(const std::string& file_name);
  ~TOEFile();
  TOEFile(const TOEFile&) = delete;
  TOEFile& operator=(const TOEFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  int32_t ItemCount() const { return item_count_; }
  uint64_t FileSize() const { return size_; }
  // The file's last-write time is newer than when it was noted: notes it,
  // drops the read buffer, reads the item count again and answers true.
  bool HasChanged();

  // The folder tree of "folders.dbx". With `pending`, one node per call
  // (start with it empty; call while it is not); without, the whole tree.
  // When no node remains the folders get their paths. False when the file
  // is not open or empty, or the walk stopped.
  bool ReadFolders(TOEFolderList& folders, std::vector<uint32_t>* pending);
  // One node of the walk of a folder file: start with `pending` holding the
  // start marker 0 and call until it is empty. False when there is nothing
  // (more) to walk or a record could not be read (the walk ends).
  bool ReadMessagesStep(TOEMessageList& records, std::vector<uint32_t>& pending);
  // The body chain at `body_offset` parsed into `message` (its MIME reader,
  // body and the header fields); an offset of 0 reads nothing. False when
  // the chain is cut short (a block beyond the end of the file).
  bool ReadMessageBody(uint32_t body_offset, TEmailMessage& message);
  // The raw bytes of the body chain.
  bool ReadBodyBytes(uint32_t body_offset, std::string& raw);

  // The tree below `node`: one node (its links and children queued on
  // `pending`), or without `pending` the whole tree (false when it nests
  // deeper than kOEMaxWalkDepth, which is reported). False when a message
  // record does not hold.
  bool WalkTree(uint32_t node, TOEMessageList* records, TOEFolderList* folders, std::vector<uint32_t>* pending);
  void ReadFolderRecord(uint32_t offset, TOEFolderList& folders);
  bool ReadMessageRecord(uint32_t offset, TOEMessageList& records);

 private:
  // Exactly `count` bytes at `at` into `out`; false when they lie (partly)
  // beyond the end of the file or cannot be read.
  bool ReadAt(uint64_t at, void* out, size_t count);
  bool ReadU32(uint64_t at, uint32_t& v);
  void ReadHeader();
  // Reads one node's records; the nodes it leads to not yet met go to
  // `next`. False when a message record does not hold.
  bool VisitNode(uint32_t node, TOEMessageList* records, TOEFolderList* folders, std::vector<uint32_t>& next);
  // Logs what does not hold in the file, once for each kind of fault.
  void Note(const std::string& kind, const std::string& detail);

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  int32_t item_count_ = 0;
  std::unordered_set<uint32_t> visited_;
  std::unordered_set<std::string> noted_;
  // The read buffer: a window of the file.
  std::vector<char> buf_;
  uint64_t buf_at_ = 0;
};

// Every folder with a file name and no path gets one: a folder of parent 0
// its name at depth 0, else its parent's path + "\" + its name one level
// deeper; a parent not in the list gives the name alone. A chain of parents
// that comes back to a folder being resolved is cut there: the folder whose
// parent is being resolved counts as having none. The number of cuts.
int BuildFolderPaths(TOEFolderList& folders);

// The text of a record property at data[pos]: the run of text characters
// (printable ASCII, TAB, CR, LF and the code page 1252 characters that fold
// to one), as UTF-8.
std::string OEPropertyText(const unsigned char* data, size_t size, size_t pos);

}  // namespace j8
