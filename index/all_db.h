#pragma once
// The combined database (ALL_DB, id 100, "All", prefix "all"): mail,
// contacts, attachments and files of every source, in 73 fields, with field
// 14 composed by the engine from fields 67 and 68 (sorted by 68). Its eleven
// sources and their client names and scanner keys; the source id the
// connectors store in field 70.
#include <cstdint>
#include <functional>
#include <string>

#include "index/folder_database.h"

namespace j8 {

constexpr int32_t ALL_DB = 100;
constexpr int kAllDbSourceCount = 11;
constexpr int kFilesSource = 11;
// Client names ("Outlook", "OE", ...) and scanner keys ("Outlook",
// "ContactsOE", ..., "Files") by source - 1.
extern const char* const kSourceClientNames[kAllDbSourceCount];
extern const char* const kSourceScannerKeys[kAllDbSourceCount];

// Preview kinds asked of the combined database (the tab kinds of e-mail and
// contacts).
constexpr int kPreviewKindEmail = 2;
constexpr int kPreviewKindContacts = 6;

class TAllDatabase : public TFolderDatabase {
 public:
  TAllDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
               const std::string& dataPath);
  // E-mail: the e-mail preview page (mail connectors); contacts: the
  // contacts pane page is written and "" answered; any other kind: "".
  std::string GetPreviewHtml(int32_t itemNum, int kind) override;
  // The folder properties' files, then <prefix>inc.ini.
  void DeleteSideFiles() override;

 private:
  std::string inc_file_;
};

// The e-mail preview page of an item of the combined database; set by the
// mail connectors ("" until then).
void SetEmailPreviewWriter(std::function<std::string(int32_t itemNum)> writer);

// The exclusive or of the CRC-32 values of the three texts; 0 is logged
// ("ERROR: Source ID = 0" to the e-mail scan log) and becomes 1.
int32_t MakeSourceId(const std::string& store, const std::string& profile,
                     const std::string& scannerName);

}  // namespace j8
