#include "scan/text_access_database.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/com/wide_string.h"

namespace j8 {

namespace {

std::mutex g_mutex;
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
  g_adapters.clear();
}

}  // namespace j8
