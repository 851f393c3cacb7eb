/*
 * Keeps a sorted key dictionary in two parts, a front-coded array that grows only at its end and a
 * tree map for keys that arrive out of order. A lookup tries the map first and then
 * binary-searches the array's blocks, while cursors merge both parts into one ascending walk.
 * Compaction runs that same walk to build a fresh array, which renumbers the refs, so callers must
 * look theirs up again.
 */
#include "engine/term_index_dict.h"

#include <algorithm>

#include "engine/varint.h"

namespace j8::engine {

namespace {

// The side map is merged once it holds this many keys, or a sixteenth of
// the array's: a merge rewrites the whole array, so batches grow with it.
constexpr size_t kSideMin = 1024;
constexpr size_t kSideShare = 16;

// The blob is our own writing: its numbers are read unchecked.
size_t ReadNumber(const char* p, size_t* pos) {
  // Seven bits a byte, lowest first, the high bit meaning more follow: 0xAC 0x02 gives 44 + (2 <<
  // 7) = 300.
  size_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(p[(*pos)++]);
    v |= size_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
}

}  // namespace

// After "car", the key "cart" is stored as 3, 1, "t". A block's first key shares nothing, so
// decoding can start there without the keys before it.
void TermDict::KeyArray::Append(std::string_view key) {
  size_t shared = 0;
  if (count % kBlock == 0) {
    starts.push_back(blob.size());
  } else {
    const size_t most = std::min(key.size(), last.size());
    while (shared < most && key[shared] == last[shared]) ++shared;
  }
  PutVarint(blob, shared);
  PutVarint(blob, key.size() - shared);
  blob.append(key.substr(shared));
  last.assign(key);
  ++count;
}

std::string_view TermDict::KeyArray::First(size_t block) const {
  size_t pos = starts[block];
  ReadNumber(blob.data(), &pos);  // 0: nothing shared
  const size_t len = ReadNumber(blob.data(), &pos);
  return std::string_view(blob.data() + pos, len);
}

// `*key` must hold the preceding key, unless the entry opens a block: its shared length of 0
// empties whatever was there.
void TermDict::KeyArray::Decode(size_t* pos, std::string* key) const {
  const size_t shared = ReadNumber(blob.data(), pos);
  const size_t len = ReadNumber(blob.data(), pos);
  key->resize(shared);
  key->append(blob.data() + *pos, len);
  *pos += len;
}

size_t TermDict::KeyArray::LowerBound(std::string_view key, size_t* pos, std::string* found) const {
  found->clear();
  *pos = 0;
  if (count == 0) return 0;
  // The last block whose first key is not above `key` holds the answer, or
  // it is the next block's first key.
  size_t lo = 0, hi = starts.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (First(mid) <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  // `lo` now counts the blocks whose first key is at or below `key`; with none, the answer is the
  // very first key.
  const size_t block = lo ? lo - 1 : 0;
  *pos = starts[block];
  for (size_t index = block * kBlock; index < count; ++index) {
    Decode(pos, found);
    if (std::string_view(*found) >= key) return index;
  }
  return count;
}

void TermDict::Clear() {
  keys_ = KeyArray();
  postings_ = std::vector<Posting>();
  side_.clear();
  sideRefs_ = std::vector<SideMap::iterator>();
}

bool TermDict::SideFull() const {
  // The share takes over above 16384 array keys: 160000 of them let the side map reach 10000.
  return side_.size() >= std::max(kSideMin, keys_.count / kSideShare);
}

TermDict::Ref TermDict::Find(std::string_view key) const {
  if (!side_.empty()) {
    auto it = side_.find(key);
    if (it != side_.end()) return it->second.ref;
  }
  // Keys arriving in ascending order miss here after one comparison, with no block search.
  if (keys_.count == 0 || key > std::string_view(keys_.last)) return kNone;
  if (key == std::string_view(keys_.last)) return keys_.count - 1;
  size_t pos;
  std::string found;
  const size_t index = keys_.LowerBound(key, &pos, &found);
  return index < keys_.count && found == key ? static_cast<Ref>(index) : kNone;
}

// Growing the array can move its postings, so a Posting reference taken earlier may dangle, while
// refs stay good.
TermDict::Ref TermDict::FindOrAdd(std::string_view key) {
  if (Ref r = Find(key); r != kNone) return r;
  if ((keys_.count == 0 || key > std::string_view(keys_.last)) &&
      (side_.empty() || key > std::string_view(side_.rbegin()->first))) {
    // Past every key: the array grows at its end, by half its size, so the
    // postings move seldom.
    if (postings_.size() == postings_.capacity())
      postings_.reserve(postings_.size() + postings_.size() / 2 + 1024);
    keys_.Append(key);
    postings_.emplace_back();
    return keys_.count - 1;
  }
  auto it = side_.try_emplace(std::string(key)).first;
  // The number is taken before the push, so it indexes this entry; map iterators survive later
  // inserts.
  it->second.ref = static_cast<Ref>(sideRefs_.size()) | kSideBit;
  sideRefs_.push_back(it);
  return it->second.ref;
}

std::string TermDict::KeyOf(Ref r) const {
  if (r & kSideBit) return sideRefs_[r & ~kSideBit]->first;
  // Ref 35 lies in block 2 at place 3, so four keys are decoded from the block's start.
  size_t pos = keys_.starts[r / kBlock];
  std::string key;
  for (uint32_t i = 0; i <= r % kBlock; ++i) keys_.Decode(&pos, &key);
  return key;
}

void TermDict::Compact() {
  if (side_.empty()) return;
  KeyArray keys;
  std::vector<Posting> postings;
  postings.reserve(Size());
  keys.starts.reserve(Size() / kBlock + 1);
  // Room is guessed from the average stored bytes a key; Size() is not zero, since the side map
  // holds something.
  keys.blob.reserve(keys_.blob.size() + keys_.blob.size() / Size() * side_.size() + 64);
  for (Cursor c = LowerBound({}); !c.AtEnd(); c.Next()) {
    keys.Append(c.Key());
    // Moving the whole Posting carries its flushed, rows and dirty marks along. The old keys must
    // stay until the walk ends, as the cursor reads them.
    postings.push_back(std::move(At(c.Get())));
  }
  keys_ = std::move(keys);
  postings_ = std::move(postings);
  side_.clear();
  sideRefs_ = std::vector<SideMap::iterator>();
}

void TermDict::ShrinkToFit() {
  keys_.blob.shrink_to_fit();
  keys_.starts.shrink_to_fit();
  postings_.shrink_to_fit();
  ForEachRef([&](Ref r) { At(r).items.ShrinkToFit(); });
}

TermDict::Cursor TermDict::LowerBound(std::string_view key) const {
  Cursor c(this);
  c.index_ = keys_.LowerBound(key, &c.pos_, &c.key_);
  c.side_ = side_.lower_bound(key);
  c.Pick();
  return c;
}

void TermDict::Cursor::Next() {
  // Only the part that gave the current key advances; the other's key still waits its turn.
  if (onSide_) {
    ++side_;
  } else if (++index_ < dict_->keys_.count) {
    dict_->keys_.Decode(&pos_, &key_);
  }
  Pick();
}

void TermDict::Cursor::Pick() {
  const bool arrayLeft = index_ < dict_->keys_.count, sideLeft = side_ != dict_->side_.end();
  // The two keys are never equal, because a key enters one part only after being found in neither.
  onSide_ = sideLeft && (!arrayLeft || std::string_view(side_->first) < std::string_view(key_));
}

size_t TermDict::Bytes() const {
  // Heap blocks are counted with the allocator's header; a tree node holds
  // its links, the key and the entry.
  constexpr size_t kBlockHeader = 16, kNodeLinks = 32;
  size_t b = keys_.Bytes() + postings_.capacity() * sizeof(Posting) +
             sideRefs_.capacity() * sizeof(SideMap::iterator);
  for (const auto& [key, entry] : side_) {
    b += kNodeLinks + sizeof(std::string) + sizeof(SideEntry) + kBlockHeader;
    // In libstdc++ up to 15 characters fit inside the string object, so only longer keys cost a
    // heap block.
    if (key.capacity() > 15) b += key.capacity() + 1 + kBlockHeader;
  }
  return b;
}

}  // namespace j8::engine
