/*
 * Stores words as packed records in large blocks and keeps their order in a separate index of
 * record addresses, so the text need not move when the order changes. Insertions pass through
 * InsertChars, which takes zeroed bytes from AllocBulk and then puts their address in the index; a
 * sorted Add first asks Search for the place. The current block and fill position are the shared
 * state that AllocBulk advances, Pop steps back, and Clear and TrimBulk reset. Saving writes the
 * records as they lie in memory, and loading checks the whole pair of files before it replaces the
 * list.
 */
#include "base/word_list.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "base/buffered_file.h"
#include "base/mem_map.h"
#include "base/text_utils.h"

namespace j8 {
namespace {

// Reads byte by byte because a record can start at any address, and so that the host's byte order
// does not matter: 01 02 00 00 gives 513.
uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

[[noreturn]] void IndexError(int64_t index) {
  throw EListError("SFList index out of bounds (" + std::to_string(index) + ")");
}

// The next character of a word, folded; 0 at its end. Needs *pos inside `s`
// or at its end.
char32_t NextFolded(std::string_view s, size_t& pos) {
  // The 0 serves as an end mark below every real character, as the words are NUL-terminated and
  // cannot contain one.
  if (pos >= s.size()) return 0;
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return FoldCharLower(static_cast<char32_t>(b));
  }
  return FoldCharLower(DecodeUtf8Char(s, pos));
}

}  // namespace

// The two positions advance separately because equal characters may differ in byte length: "é"
// takes two bytes, "e" one. For "ab" against "abc" the third step compares 0 with "c" and gives
// -1.
int CompareWordsFolded(const char* a, const char* b) {
  std::string_view sa(a), sb(b);
  size_t pa = 0, pb = 0;
  for (;;) {
    char32_t ca = NextFolded(sa, pa), cb = NextFolded(sb, pb);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

TSFWordListBase::~TSFWordListBase() = default;

int TSFWordListBase::Compare(const char* entry_word, const char* key) const {
  return compare_ ? compare_(entry_word, key) : std::strcmp(entry_word, key);
}

// The index slots hold record addresses as integers, so they are cast back here. Before the first
// insertion there is no index, and every position is out of bounds.
uint8_t* TSFWordListBase::EntryAt(int32_t index) const {
  if (!index_) IndexError(index);
  return reinterpret_cast<uint8_t*>(index_->Get(index));
}

int32_t TSFWordListBase::GetCount() const {
  return index_ ? index_->GetCount() : 0;
}

const char* TSFWordListBase::GetWord(int32_t index) const {
  return reinterpret_cast<const char*>(EntryAt(index) + 4);
}

uint32_t TSFWordListBase::GetData(int32_t index) const {
  return LoadLe32(EntryAt(index));
}

const uint8_t* TSFWordListBase::GetEntry(int32_t index) const {
  return EntryAt(index);
}

void TSFWordListBase::SetData(int32_t index, uint32_t value) {
  StoreLe32(EntryAt(index), value);
}

uint8_t* TSFWordListBase::AllocBulk(int64_t size) {
  // Refused before any state changes, because a record has to fit in one block.
  if (size > bulk_size_) {
    throw EBulkSizeException("BUG: Size too big or bulk too small: " + std::to_string(size) + "," +
                             std::to_string(bulk_size_) + "," + std::to_string(bulk_size_) + "," +
                             std::to_string(cur_block_) + "," + std::to_string(fill_) + "," +
                             std::to_string(blocks_.size()));
  }
  uint8_t* p;
  // A record is not split: with 6 bytes left, "abc" (3 + 5 = 8 bytes) goes to the next block and
  // the 6 stay unused.
  if (cur_block_ >= 0 && blocks_[static_cast<size_t>(cur_block_)].size - fill_ >= size) {
    p = blocks_[static_cast<size_t>(cur_block_)].bytes.get() + fill_;
  } else {
    // After Clear the current block is -1, so this step returns to block 0 and the kept blocks are
    // filled again in turn.
    ++cur_block_;
    auto at = static_cast<size_t>(cur_block_);
    // A kept block smaller than the entry (the block size grew since it was
    // allocated) is replaced; no live entry is in a block after the current.
    if (at == blocks_.size() || blocks_[at].size < size) {
      Block block{std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(bulk_size_)]), bulk_size_};
      if (at == blocks_.size())
        blocks_.push_back(std::move(block));
      else
        blocks_[at] = std::move(block);
    }
    fill_ = 0;
    p = blocks_[at].bytes.get();
  }
  // Reused blocks still hold old bytes and new ones are uninitialised; the zeros supply the data
  // word 0 and the closing NUL that InsertChars does not write.
  std::memset(p, 0, static_cast<size_t>(size));
  fill_ += static_cast<int32_t>(size);
  return p;
}

void TSFWordListBase::InsertChars(int32_t index, const char* chars, size_t length) {
  // Checked ahead of AllocBulk so that a bad index uses up no block space. An index equal to the
  // count appends.
  if (index < 0 || index > GetCount()) IndexError(index);
  uint8_t* entry = AllocBulk(static_cast<int64_t>(length) + 5);
  std::memcpy(entry + 4, chars, length);
  if (!pool_) pool_ = std::make_unique<TSFListGroup>(index_capacity_);
  if (!index_) index_ = pool_->NewList();
  index_->Insert(index, reinterpret_cast<TSFSlot>(entry));
}

void TSFWordListBase::Insert(int32_t index, const char* word) {
  InsertChars(index, word, std::strlen(word));
}

int32_t TSFWordListBase::AddChars(const char* chars, size_t length) {
  int32_t pos = GetCount();
  if (Sorted) {
    // The characters may be a slice of a longer text, as from SetTextBuf, while Search needs a
    // NUL-terminated key.
    std::string key(chars, length);
    Search(key.c_str(), pos);
  }
  InsertChars(pos, chars, length);
  return pos;
}

int32_t TSFWordListBase::Add(const char* word) {
  return AddChars(word, std::strlen(word));
}

void TSFWordListBase::Delete(int32_t index) {
  if (!index_) IndexError(index);
  index_->Delete(index);
}

// Needs the list to be in the order of the current comparer. An equal word does not stop the loop,
// which goes on to the left to reach the first of several: for "b" in a, b, b, c it probes 1
// (equal), then 0 (below), and ends with index 1.
bool TSFWordListBase::Search(const char* word, int32_t& index) {
  int32_t low = 0, high = GetCount() - 1;
  bool found = false;
  while (low <= high) {
    if (abort_ && abort_()) {
      index = -1;
      return false;
    }
    int32_t mid = low + (high - low) / 2;
    int c = Compare(GetWord(mid), word);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

// The callback is held in a member because Search has no parameter for it. It is removed on the
// exception path too, or later searches, including those made by a sorted Add, would still ask it.
bool TSFWordListBase::FindEx(const char* word, int32_t& index, const TWordListAbort& abort) {
  abort_ = abort;
  try {
    bool found = Search(word, index);
    abort_ = nullptr;
    return found;
  } catch (...) {
    abort_ = nullptr;
    throw;
  }
}

void TSFWordListBase::CheckStack(const char* only, const char* sorted) const {
  if (!Stack) throw Exception(only);
  if (Sorted) throw Exception(sorted);
}

int32_t TSFWordListBase::Push(const char* word) {
  CheckStack("Can only Push onto a stack", "Can't Push onto a sorted list");
  return Add(word);
}

const char* TSFWordListBase::Peek() {
  CheckStack("Can only Peek from a stack", "Can't Peek from a sorted list");
  if (GetCount() == 0) IndexError(-1);
  return GetWord(GetCount() - 1);
}

std::string TSFWordListBase::Pop() {
  CheckStack("Can only Pop from a stack", "Can't Pop from a sorted list");
  int32_t count = GetCount();
  if (count == 0) IndexError(-1);
  const uint8_t* entry = EntryAt(count - 1);
  // Copied out first, since the bytes may be handed to the next entry once the fill position moves
  // back.
  std::string word(reinterpret_cast<const char*>(entry + 4));
  index_->Delete(count - 1);
  --count;
  const int32_t size = static_cast<int32_t>(word.size()) + 5;
  // Only the entry at the very end of the bulk memory gives its bytes back;
  // one inserted elsewhere stays where it is, so no live entry is overwritten.
  if (cur_block_ < 0 || entry + size != blocks_[static_cast<size_t>(cur_block_)].bytes.get() + fill_)
    return word;
  fill_ -= size;
  if (fill_ > 0) return word;
  if (cur_block_ == 0) {
    // Back to the state of a list without a current block, so the next entry starts again at the
    // beginning of block 0.
    cur_block_ = fill_ = -1;
    return word;
  }
  // The popped entry opened its block: continue after the new last word in
  // the block before (or, should that word live elsewhere, with that block
  // full so that the next entry opens a block again).
  --cur_block_;
  const Block& prev = blocks_[static_cast<size_t>(cur_block_)];
  fill_ = prev.size;
  if (count > 0) {
    const uint8_t* last = EntryAt(count - 1);
    if (last >= prev.bytes.get() && last < prev.bytes.get() + prev.size)
      fill_ = static_cast<int32_t>(last - prev.bytes.get()) +
              static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(last + 4))) + 5;
  }
  return word;
}

void TSFWordListBase::Clear() {
  if (pool_) {
    // The old index goes before the pool it was drawn from is reset, and a new one is taken
    // afterwards. Word pointers obtained earlier must not be used from here on, as the blocks are
    // refilled from the start.
    index_.reset();
    pool_->Reset();
    index_ = pool_->NewList();
  }
  cur_block_ = fill_ = -1;
}

void TSFWordListBase::TrimBulk(int32_t keep_count) {
  if (keep_count < 0) keep_count = 0;
  if (static_cast<size_t>(keep_count) >= blocks_.size()) return;
  // Entries lie in blocks up to the current one, so a current block below keep_count means that
  // the freed blocks hold none.
  if (GetCount() > 0 && cur_block_ >= keep_count)
    throw Exception("TrimBulk would free blocks that hold entries (" + std::to_string(keep_count) + ")");
  blocks_.resize(static_cast<size_t>(keep_count));
  if (cur_block_ >= keep_count) {
    cur_block_ = keep_count - 1;
    // Marks the last kept block as full, so the next entry opens a new one. Keeping 2 blocks while
    // block 3 is current leaves block 1 current and full.
    fill_ = keep_count == 0 ? -1 : blocks_.back().size;
  }
}

// The text must not lie in this list's own blocks, which Clear releases for refilling. "a", CR LF,
// LF, "b", LF gives the entries "a", "" and "b".
void TSFWordListBase::SetTextBuf(const char* text) {
  Clear();
  const char* p = text;
  while (*p) {
    const char* start = p;
    while (*p && *p != '\r' && *p != '\n') ++p;
    AddChars(start, static_cast<size_t>(p - start));
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
  }
}

void TSFWordListBase::SaveToFiles(const std::string& words_file, const std::string& index_file) const {
  TBufferedFile words(words_file, fmCreate);
  TBufferedFile index(index_file, fmCreate);
  for (int32_t i = 0; i < GetCount(); ++i) {
    int64_t offset = words.GetPosition();
    // The offsets are 32 bits wide: a longer words file could not be read back.
    if (offset > std::numeric_limits<uint32_t>::max())
      throw EWordListFileError("Word list too large to save: " + words_file);
    // The offset is noted before its record is written: after "ab" (2 + 5 = 7 bytes) at 0, the
    // next record starts at 7. The casts keep the bit pattern of offsets above the signed range.
    index.WriteInteger(static_cast<int32_t>(static_cast<uint32_t>(offset)));
    const uint8_t* entry = EntryAt(i);
    words.Write(entry, static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(entry + 4))) + 5);
  }
  words.Close();
  index.Close();
}

void TSFWordListBase::LoadFromFiles(const std::string& words_file, const std::string& index_file) {
  TSFMemMap index_map, words_map;
  index_map.Open(index_file);
  if (index_map.GetSize() == 0) {
    Clear();
    return;
  }
  if (index_map.GetSize() % 4 != 0)
    throw EWordListFileError("Word list index file is truncated (" + std::to_string(index_map.GetSize()) +
                             " bytes): " + index_file);
  words_map.Open(words_file);
  const uint32_t words_size = words_map.GetSize();
  const uint32_t count = index_map.GetCount();

  // Check every record before the list changes: inside the words file, with
  // its NUL, and small enough for a bulk block.
  struct Record {
    uint32_t offset;
    size_t length;
  };
  std::vector<Record> records;
  records.reserve(count);
  for (uint32_t n = 0; n < count; ++n) {
    uint32_t offset = LoadLe32(index_map.GetWordPtr(n));
    const char* problem = nullptr;
    size_t length = 0;
    // A record takes at least 5 bytes, so in a file of 12 the last possible offset is 7. The size
    // test comes first because words_size - 5 would wrap around in unsigned arithmetic.
    if (words_size < 5 || offset > words_size - 5) {
      problem = "offset outside the words file";
    } else {
      const auto* chars = words_map.GetPtr(offset + 4);
      // The search for the NUL is bounded by the end of the file, so a record cut short is
      // reported and not read past.
      const void* nul = std::memchr(chars, 0, words_size - offset - 4);
      if (!nul)
        problem = "record without its end";
      else if ((length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - chars)) + 5 >
               static_cast<size_t>(bulk_size_))
        problem = "record longer than a bulk block";
    }
    if (problem)
      throw EWordListFileError("Word list files do not match (" + std::string(problem) + ", entry " +
                               std::to_string(n) + ", offset " + std::to_string(offset) + "): " + words_file);
    records.push_back({offset, length});
  }

  Clear();
  for (uint32_t n = 0; n < count; ++n) {
    const Record& r = records[n];
    // Position n equals the current count, so file order is kept even when Sorted is set; a sorted
    // list therefore needs a pair saved in its own comparer's order.
    InsertChars(static_cast<int32_t>(n), reinterpret_cast<const char*>(words_map.GetPtr(r.offset + 4)),
                r.length);
    // Set separately because InsertChars leaves the data word at 0.
    SetData(static_cast<int32_t>(n), LoadLe32(words_map.GetPtr(r.offset)));
  }
}

}  // namespace j8
