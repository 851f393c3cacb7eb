#pragma once
// The engine database as the text-extraction client writes to it: a write
// token taken and released around each hand-over, and the text appended to
// an item added with "more to come".
//
// Thread: the scanner thread (the client's only thread); the adapter of a
// database id is made once and kept, from any thread.
#include "index/database.h"
#include "platform/com/com_ptr.h"
#include "scan/text_access.h"

namespace j8 {

class TTextAccessDatabase : public ITextAccessDatabase {
 public:
  explicit TTextAccessDatabase(TDatabase& db) : db_(db) {}
  bool AcquireWriteToken() override;
  // The UTF-8 text goes to the engine as UTF-16; 0 when it was kept.
  int AddMoreToIndex(int item_num, bool final_add, int field, const std::string& text) override;
  void ReleaseWriteToken() override;
  std::shared_ptr<TPrepared> PrepareText(const std::string& text) override;
  int AddPreparedToIndex(int item_num, bool final_add, int field, TPrepared& text) override;

 private:
  TDatabase& db_;
  plat::ComPtr<IJ8OneUse> token_;
};

// The adapter of the engine's database `db_id`; nullptr when the engine has
// no such database. Pass it as TTextAccess::DatabaseFromId.
ITextAccessDatabase* TextAccessDatabaseFromId(int db_id);
// Drops the kept adapters (after the databases were freed; tests).
void ForgetTextAccessDatabases();

}  // namespace j8
