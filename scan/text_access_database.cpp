/*
 * Adapts the engine's database to the text client's interface, turning UTF-8 text into UTF-16 on
 * the way. Both kinds of add pass the token held between AcquireWriteToken and ReleaseWriteToken,
 * while PrepareText uses no token and can run ahead of them. Adapters live in one mutex-guarded
 * map.
 */
#include "scan/text_access_database.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/com/wide_string.h"

namespace j8 {

namespace {

std::mutex g_mutex;
// Keyed by the database's address, so two ids that resolve to the same database share one adapter
// and its token.
std::map<TDatabase*, std::unique_ptr<TTextAccessDatabase>> g_adapters;

}  // namespace

bool TTextAccessDatabase::AcquireWriteToken() {
  return db_.CanModifyIndex(token_);
}

int TTextAccessDatabase::AddMoreToIndex(int item_num, bool final_add, int field, const std::string& text) {
  const std::u16string wide = plat::Utf8ToWide(text);
  return db_.AddMoreToIndex(token_.Get(), item_num, wide.c_str(), field, final_add);
}

void TTextAccessDatabase::ReleaseWriteToken() {
  token_ = nullptr;
}

namespace {

struct TEnginePrepared : ITextAccessDatabase::TPrepared {
  plat::ComPtr<IJ8PreparedText> text;
};

}  // namespace

std::shared_ptr<ITextAccessDatabase::TPrepared> TTextAccessDatabase::PrepareText(const std::string& text) {
  auto prepared = std::make_shared<TEnginePrepared>();
  prepared->text = db_.PrepareText(plat::Utf8ToWide(text).c_str());
  if (!prepared->text) return nullptr;
  return prepared;
}

int TTextAccessDatabase::AddPreparedToIndex(int item_num, bool final_add, int field, TPrepared& text) {
  auto* prepared = dynamic_cast<TEnginePrepared*>(&text);
  // Nonzero means not kept: a TPrepared of another type holds no engine text.
  if (!prepared) return 1;
  return db_.AddPreparedToIndex(token_.Get(), item_num, prepared->text.Get(), field, final_add);
}

ITextAccessDatabase* TextAccessDatabaseFromId(int db_id) {
  TDatabase* db = DatabaseFromId(db_id);
  if (!db) return nullptr;
  std::lock_guard lock(g_mutex);
  auto& adapter = g_adapters[db];
  if (!adapter) adapter = std::make_unique<TTextAccessDatabase>(*db);
  return adapter.get();
}

void ForgetTextAccessDatabases() {
  std::lock_guard lock(g_mutex);
  // Destroys the adapters, so pointers returned earlier must no longer be used.
  g_adapters.clear();
}

}  // namespace j8
