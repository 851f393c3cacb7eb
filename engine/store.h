#pragma once
// The durable store of one database: a SQLite database (WAL) in the data
// folder, "<prefix>j8.db", with the items and their texts ("items", large
// texts in "big") and the posting rows ("post"), and its side files.
//
// Writes go into one open transaction that Commit ends; a crash loses at most
// the work since the last commit. Item numbers are reserved ahead in
// "<prefix>j8.next" (replaced whole and durably), so a number handed out is
// never handed out again, even after a crash or with a damaged reservation
// file; a reservation further ahead of the store's own counter than numbers
// are ever handed out between two commits counts as damaged. "<prefix>j8.open"
// marks a store that was not closed: the next open checks its integrity
// first.
//
// The text of a removed item leaves the disk: deleted rows are overwritten
// (secure delete), a merge purges the rows of removed items, dead pages are
// given back to the file system in bounded steps, and the write-ahead log is
// emptied once the merge is committed.
//
// Errors throw StoreError (SQLite) or CorruptError (rows that cannot be
// read). Not thread-safe: the database's mutex guards it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/items.h"
#include "engine/shared.h"
#include "engine/sqlite.h"
#include "engine/varint.h"

namespace j8::engine {

// One text of an item's row: its tag (field * 2, + 1 for an indexing text of
// its own), its length and its bytes.
void PutText(std::string& cols, size_t tag, std::string_view text);

class Store {
 public:
  Store(EngineShared& shared, int32_t dbId, std::u16string folder, std::u16string prefix);
  ~Store();

  std::string FilePath(const char* suffix) const;
  bool IsOpen() const { return conn_.IsOpen(); }
  // Opens (creating) the store for the field schema `schema`; a store of
  // another schema loses its items. Answers whether the last run did not
  // close it. Throws when it cannot be opened or fails its check.
  bool Open(const std::string& schema);
  // With `commit`: `beforeCommit` (writes still pending), the commit and the
  // reservation file; else the open transaction is rolled back. Closes and
  // drops the open marker. Answers false when the commit failed (logged).
  bool Close(bool commit, const std::function<void()>& beforeCommit);
  // Removes every file of the store (closed first by the caller).
  void RemoveFiles();
  // Moves a damaged store aside as "<prefix>j8.bad".
  void SetAsideDamaged();

  // Item numbers: the next one to hand out, and the reservation on disk.
  uint32_t Next() const { return next_; }
  // Hands out the next number, reserving ahead first; throws when the
  // reservation cannot be written (the number is then not handed out).
  uint32_t NewNumber();
  // Numbering goes on at least from `next` (after a store was set aside).
  void KeepNumbersFrom(uint32_t next);
  uint32_t Reserved() const { return reserved_; }
  void ForgetNumbers() { next_ = reserved_ = 0; }

  // Reading at load: the item rows; `row` is called for each until `until`
  // (tick milliseconds) has passed. Answers true once the rows are all read.
  void ReadItems();
  bool ReadRows(uint64_t until, const std::function<void(const Statement&)>& row);
  // Ends the reading (a posting read on its thread too).
  void EndRead();
  // The posting rows read on a thread of their own, over a connection of
  // their own, while the item rows are read here: `row(key, data)` is called
  // on that thread for each, in key order. The caller's data that `row`
  // fills is its alone until PostingReadDone answers true.
  using PostingRow = std::function<void(std::string_view key, std::string_view data)>;
  void StartPostingRead(PostingRow row);
  // Waits for the posting read until `until` (tick milliseconds); answers
  // whether it has ended, and throws what it threw.
  bool PostingReadDone(uint64_t until);
  // Decodes an item row (num, state, cols) into `items`.
  void LoadItemRow(const Statement& row, ItemTable& items, size_t fieldCount) const;

  // Writes (inside the open transaction, begun when needed).
  // Throws when the open transaction is no longer there: SQLite rolls a
  // transaction back by itself on some errors (a full disk among them), and
  // writes must then not go on outside one.
  void EnsureTxn();
  bool InTxn() const { return inTxn_; }
  // The open transaction was rolled back by SQLite (its work is lost).
  bool TxnRolledBack() const;
  void PutItem(uint32_t item, int state, std::string_view cols);
  void PutBig(uint32_t item, int32_t field, int kind, int64_t seq, std::string_view text);
  void SetState(uint32_t item, int state);
  void SetCols(uint32_t item, std::string_view cols);
  void AppendPostings(std::string_view key, std::string_view data);
  void DeletePostings(std::string_view key);
  // A big text: kind 0 stored, 1 indexing; its pieces in order (indexing
  // pieces joined by line breaks). Empty when the store is closed.
  std::string BigText(uint32_t item, int32_t field, int kind);
  // Commits the open transaction with the counters; no-op without one.
  void Commit();
  // Rolls the open transaction back, ignoring errors.
  void Rollback();

  // Deletes the row and the big texts of a removed item (in the open
  // transaction).
  void PurgeItem(uint32_t item);
  // One step of giving dead pages back (at most `pages`), outside any
  // transaction; answers whether the store is compact now. A store made
  // before pages could be given back step by step is rebuilt once, when it
  // holds much dead space.
  bool CompactStep(int pages);
  // Whether a removal should be followed by a rewrite of the whole store: a
  // small store each time, a big one at most once in `bigEveryMillis` (wall
  // clock, kept in the store).
  bool RewriteDue(int64_t smallBytes, int64_t bigEveryMillis);
  // Rewrites the store whole (outside any transaction). Deleted rows are
  // overwritten in place, but a page that was split or joined keeps, in its
  // unused gap, bytes of rows that moved to another page; once those rows are
  // deleted only a rewrite takes them off the disk.
  void Rewrite();
  // Copies the write-ahead log into the store and empties it.
  void TruncateLog();

  // Commits since the last merge.
  uint32_t SegmentsSinceMerge() const { return segsSinceMerge_; }
  void CountSegment() { ++segsSinceMerge_; }
  void ForgetSegments() { flushSeq_ = segsSinceMerge_ = 0; }
  void Merged() { segsSinceMerge_ = 0; }

 private:
  struct PostingRead;
  // Stops a posting read early and waits for its thread.
  void StopPostingRead();

  EngineShared& shared_;
  const int32_t dbId_;
  const std::u16string folder_, prefix_;
  Connection conn_;
  bool inTxn_ = false;
  Statement insItem_, insBig_, setState_, setCols_, insPost_, delPost_, setMeta_, getBig_, read_, delItem_,
      delBig_;
  uint32_t next_ = 0;
  uint32_t reserved_ = 0;
  uint32_t flushSeq_ = 0;
  uint32_t segsSinceMerge_ = 0;
  std::unique_ptr<PostingRead> postRead_;
};

}  // namespace j8::engine
