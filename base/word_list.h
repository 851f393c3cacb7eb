#pragma once
// Word lists: ordered lists of NUL-terminated strings, each with a 32-bit data
// word, whose characters live in a few large bulk blocks filled one after the
// other (no allocation per entry); the list itself is an index of entry
// addresses in a TSFListGroup pool. One class serves as an unsorted list, a
// sorted set or map with binary search, and a stack.
//
// An entry record, in bulk memory and in the words file alike: the data word
// (32 bits, little-endian), the characters, one NUL; length + 5 bytes. An
// entry never moves once stored: its characters stay put until the list is
// cleared or its blocks are trimmed. The data word is 32 bits wide: a caller
// that needs to tie an object to an entry keeps the object in a table of its
// own and stores the table index.
//
// No lock: a list belongs to the thread that uses it (or to its owner's lock).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/list_pool.h"

namespace j8 {

// An entry longer than a bulk block.
class EBulkSizeException : public Exception {
 public:
  using Exception::Exception;
};

// A words file and index file pair that does not hold together (truncated,
// corrupt, or the words file missing).
class EWordListFileError : public Exception {
 public:
  using Exception::Exception;
};

// Negative when `entry_word` sorts before `key`, 0 when equal, positive after.
using TWordListCompare = int (*)(const char* entry_word, const char* key);
// Answers true to end a search at once.
using TWordListAbort = std::function<bool()>;

// Compares two words character by character after FoldCharLower (UTF-8 code
// points; case and diacritics do not count); a word that ends first sorts
// first.
int CompareWordsFolded(const char* a, const char* b);

class TSFWordListBase {
 public:
  TSFWordListBase() = default;
  virtual ~TSFWordListBase();
  TSFWordListBase(const TSFWordListBase&) = delete;
  TSFWordListBase& operator=(const TSFWordListBase&) = delete;

  // Set by the owner right after creation, before the first insertion.
  bool Sorted = false;  // Add inserts at the sorted position
  bool Stack = false;   // Push, Pop and Peek are allowed

  virtual int32_t GetCount() const;
  // Index checks throw EListError "SFList index out of bounds (%d)".
  virtual const char* GetWord(int32_t index) const;
  virtual uint32_t GetData(int32_t index) const;
  // The entry record (data word, characters, NUL).
  virtual const uint8_t* GetEntry(int32_t index) const;
  // Binary search: `index` becomes the first position whose word is not
  // below `word` (-1 when the abort callback ended the search); true when an
  // equal word exists.
  virtual bool Search(const char* word, int32_t& index);
  // Removes every entry; keeps the bulk blocks and the pool for reuse.
  virtual void Clear();
  virtual int32_t SpareQuery() { return 0; }
  virtual void SpareNotify() {}
  // Replaces the list with the pair written by SaveToFiles, in file order.
  // A missing or empty index file gives an empty list. Throws
  // EWordListFileError, before touching the list, when the pair does not
  // hold together.
  virtual void LoadFromFiles(const std::string& words_file, const std::string& index_file);

  void SetData(int32_t index, uint32_t value);
  // Appends (unsorted) or inserts before any equal words (sorted); returns
  // the position.
  int32_t Add(const char* word);
  // Stores `word` with data word 0 at `index` (0 .. GetCount()), ignoring
  // Sorted.
  void Insert(int32_t index, const char* word);
  // Removes the entry from the index (its bytes stay in the bulk block).
  void Delete(int32_t index);

  // Stack use; throw when the list is not a stack or is sorted, and
  // EListError "SFList index out of bounds (-1)" on an empty stack.
  int32_t Push(const char* word);
  // The last word, removed; its bytes go back to the bulk memory.
  std::string Pop();
  // The last word, left in place.
  const char* Peek();

  bool Find(const char* word, int32_t& index) { return Search(word, index); }
  // Find with `abort` asked before every step of the search.
  bool FindEx(const char* word, int32_t& index, const TWordListAbort& abort);

  // nullptr restores ordinal byte comparison.
  void SetComparer(TWordListCompare compare) { compare_ = compare; }
  // Initial slots of the index pool; effective before the first insertion.
  void SetIndexCapacity(int32_t value) { index_capacity_ = value; }

  int32_t GetBulkSize() const { return bulk_size_; }
  // The size of the blocks allocated from now on.
  void SetBulkSize(int32_t value) { bulk_size_ = value; }
  int32_t GetBulkCount() const { return static_cast<int32_t>(blocks_.size()); }
  // Frees the blocks from `keep_count` on. Meant for an empty list; throws
  // when entries still live in the blocks to be freed.
  void TrimBulk(int32_t keep_count);
  // The block entries go to now (-1: none yet) and the fill position in it.
  int32_t GetCurrentBlock() const { return cur_block_; }
  int32_t GetFillPosition() const { return fill_; }

  // Clear, then one entry per line: CR LF, a lone CR and a lone LF each end a
  // line; a NUL ends the text; no empty entry after a final line break.
  void SetText(const std::string& text) { SetTextBuf(text.c_str()); }
  void SetTextBuf(const char* text);

  // Writes the pair anew: the words file holds the entry records in list
  // order, the index file one 32-bit little-endian offset per entry.
  void SaveToFiles(const std::string& words_file, const std::string& index_file) const;

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size;
  };
  uint8_t* AllocBulk(int64_t size);
  void InsertChars(int32_t index, const char* chars, size_t length);
  int32_t AddChars(const char* chars, size_t length);
  uint8_t* EntryAt(int32_t index) const;
  void CheckStack(const char* only, const char* sorted) const;
  int Compare(const char* entry_word, const char* key) const;

  std::vector<Block> blocks_;
  int32_t bulk_size_ = 1048576;
  int32_t cur_block_ = -1;
  int32_t fill_ = -1;
  int32_t index_capacity_ = 1000;
  std::unique_ptr<TSFListGroup> pool_;
  std::unique_ptr<TSFList> index_;
  TWordListCompare compare_ = nullptr;
  TWordListAbort abort_;
};

// The list callers create.
class TSFWordList : public TSFWordListBase {};

// A word list that compares with CompareWordsFolded.
class TSFWordListCaseIns : public TSFWordList {
 public:
  TSFWordListCaseIns() { SetComparer(&CompareWordsFolded); }
};

}  // namespace j8
