#pragma once
// Test helpers of the mail connectors' end-to-end tests: a log of the data
// folder, and the items a word finds in one field of a database.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"

namespace j8::test {

inline std::string ReadDataFile(const std::string& folder, const std::string& name) {
  std::ifstream in(folder + "/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<int> FindWord(TDatabase& db, const std::string& word, int field) {
  std::vector<int> out;
  DBAccessLockHold hold;
  auto r = db.FindItems(ftContainsPrefix, word, field);
  auto list = r ? r->GetItemList(nullptr) : nullptr;
  for (int i = 0; list && i < list->Count(); ++i) out.push_back(list->Item(i));
  return out;
}

// The messages among the items (attachments carry their message's subject).
inline std::vector<int> FindEmailsByWord(TDatabase& db, const std::string& word, int field) {
  std::vector<int> out;
  for (int item : FindWord(db, word, field))
    if (db.GetFieldString(mailfield::kType, item) == "Email") out.push_back(item);
  return out;
}

}  // namespace j8::test
