/*
 * Sets up the combined database: two name tables indexed by source, a field table that the
 * constructor feeds row by row into the base class, and an id for each source. The position of a
 * row in the field table is its field number, and contact.cpp and the tests address fields by
 * those numbers. Previews are chosen by kind: the e-mail kind calls a process-wide writer
 * installed through SetEmailPreviewWriter, and the contacts kind goes to GetContactPreviewHtml.
 * Deleting side files extends the base class's work with one more file.
 */
#include "index/all_db.h"

#include <filesystem>

#include "base/str_utils.h"
#include "index/contact.h"
#include "services/scan_log.h"

namespace j8 {

// Slots 5 to 9 repeat the names of slots 0 to 4, so a name alone does not identify a source. Both
// tables are indexed by source - 1 and must stay in the same order.
const char* const kSourceClientNames[kAllDbSourceCount] = {
    "Outlook", "OE", "Eudora", "Mozilla", "Lotus", "Outlook",
    "OE",      "Eudora", "Mozilla", "Lotus", "Files"};
// Unlike the client names, these keys are all different. Source 7 reads slot 6 of both tables and
// gets the name "OE" with the key "ContactsOE".
const char* const kSourceScannerKeys[kAllDbSourceCount] = {
    "Outlook",    "OE",         "Eudora",          "Mozilla",       "Lotus", "ContactsOutlook",
    "ContactsOE", "ContactsEudora", "ContactsMozilla", "ContactsLotus", "Files"};

namespace {

// The writer is a function-local static, built on first use, so SetEmailPreviewWriter works even
// when it is called while other globals are still being initialised. It returns a reference so
// that one function serves both setting and calling.
std::function<std::string(int32_t)>& EmailPreviewWriter() {
  static std::function<std::string(int32_t)> writer;
  return writer;
}

// One row holds the arguments of one SetupField call except the index, which comes from the row's
// position. In the table below, a row with big set has in_cols off.
struct FieldRow {
  const char* name;
  J8FieldDataType type;
  J8FieldType kind;
  bool big, in_cols, content;
};

// The 73 fields of the combined database, in field order.
constexpr FieldRow kAllFields[] = {
    {"src", fdtString, ftIndexed, false, true, false},
    {"type", fdtString, ftIndexed, false, true, false},
    {"name", fdtString, ftIndexed, false, true, false},
    {"path", fdtString, ftIndexed, false, true, false},
    {"date", fdtDate, ftIndexed, false, true, false},
    {"size", fdtInt64, ftIndexed, false, true, false},
    {"body", fdtOther, ftIndexed, true, false, true},
    {"", fdtOther, ftIndexed, true, false, true},
    {"cli", fdtString, ftIndexed, false, true, false},
    {"foldn", fdtString, ftIndexed, false, true, false},
    {"foldp", fdtString, ftIndexed, false, true, false},
    {"flaga", fdtString, ftIndexed, false, true, false},
    {"flag", fdtString, ftIndexed, false, true, false},
    {"comp", fdtDate, ftIndexed, false, true, false},
    {"", fdtOther, ftIndexed, false, false, false},
    {"from", fdtString, ftIndexed, false, true, false},
    {"to", fdtString, ftIndexed, false, true, false},
    {"cc", fdtString, ftIndexed, false, true, false},
    {"bcc", fdtString, ftIndexed, false, true, false},
    {"att", fdtString, ftIndexed, false, true, false},
    {"prof", fdtString, ftIndexed, false, true, false},
    {"imp", fdtString, ftIndexed, false, true, false},
    {"read", fdtString, ftIndexed, false, true, false},
    {"con", fdtString, ftIndexed, false, true, false},
    {"cat", fdtString, ftIndexed, false, true, false},
    {"sens", fdtString, ftIndexed, false, true, false},
    {"exp", fdtDate, ftIndexed, false, true, false},
    {"rem", fdtDate, ftIndexed, false, true, false},
    {"rdrct", fdtString, ftIndexed, false, true, false},
    {"deliv", fdtString, ftIndexed, false, true, false},
    {"reply", fdtString, ftIndexed, false, true, false},
    {"fileas", fdtString, ftIndexed, false, true, false},
    {"email", fdtString, ftIndexed, false, true, false},
    {"email2", fdtString, ftIndexed, false, true, false},
    {"email3", fdtString, ftIndexed, false, true, false},
    {"web", fdtString, ftIndexed, false, true, false},
    {"ownweb", fdtString, ftIndexed, false, true, false},
    {"workphone", fdtString, ftIndexed, false, true, false},
    {"homephone", fdtString, ftIndexed, false, true, false},
    {"mobilephone", fdtString, ftIndexed, false, true, false},
    {"pager", fdtString, ftIndexed, false, true, false},
    {"workfax", fdtString, ftIndexed, false, true, false},
    {"birthday", fdtDate, ftIndexed, false, true, false},
    {"anniversary", fdtDate, ftIndexed, false, true, false},
    {"busaddr", fdtString, ftIndexed, false, true, false},
    {"homeaddr", fdtString, ftIndexed, false, true, false},
    {"otheraddr", fdtString, ftIndexed, false, true, false},
    {"im", fdtString, ftIndexed, false, true, false},
    {"company", fdtString, ftIndexed, false, true, false},
    {"jobtitle", fdtString, ftIndexed, false, true, false},
    {"dept", fdtString, ftIndexed, false, true, false},
    {"office", fdtString, ftIndexed, false, true, false},
    {"profession", fdtString, ftIndexed, false, true, false},
    {"mgr", fdtString, ftIndexed, false, true, false},
    {"assist", fdtString, ftIndexed, false, true, false},
    {"nickname", fdtString, ftIndexed, false, true, false},
    {"spouse", fdtString, ftIndexed, false, true, false},
    {"notes", fdtOther, ftIndexed, true, false, false},
    {"other", fdtOther, ftIndexed, true, false, false},
    {"uid", fdtInt32, ftExtra, false, true, false},
    {"puid", fdtInt32, ftExtra, false, true, false},
    {"time", fdtString, ftExtra, false, true, false},
    {"eid1", fdtString, ftExtra, false, true, false},
    {"eid2", fdtString, ftExtra, false, true, false},
    {"eid3", fdtString, ftExtra, false, true, false},
    {"sid", fdtString, ftExtra, false, true, false},
    {"fid", fdtString, ftExtra, false, true, false},
    {"refwd", fdtString, ftExtra, false, true, false},
    {"subj", fdtString, ftExtra, false, true, false},
    {"pos", fdtInt64, ftExtra, false, true, false},
    {"srcid", fdtInt32, ftExtra, false, true, false},
    {"contentstat", fdtInt32, ftExtra, false, true, false},
    {"cols", fdtOther, ftCols, true, false, false},
};
// Catches a dropped or added row, but not two swapped ones. Inserting a row in the middle shifts
// the number of each later field, and with it the literal numbers used by the item classes, such
// as 62 to 64 for the entry id.
static_assert(std::size(kAllFields) == 73);

}  // namespace

void SetEmailPreviewWriter(std::function<std::string(int32_t)> writer) {
  EmailPreviewWriter() = std::move(writer);
}

TAllDatabase::TAllDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                           const std::string& dataPath)
    : TFolderDatabase(dbId, dbName, fnPrefix, dataPath),
      inc_file_(dataPath + "/" + fnPrefix + "inc.ini") {
  // The count is taken from the table itself, so it cannot disagree with the loop that follows.
  SetupFieldCount(static_cast<int32_t>(std::size(kAllFields)));
  int32_t index = 0;
  for (const FieldRow& f : kAllFields)
    SetupField(index++, f.name, f.type, f.kind, f.big, f.in_cols, f.content);
  // Counting from 0, row 14 is the second one without a name, and rows 67 and 68 are "refwd" and
  // "subj". These three numbers have to be changed by hand if rows move.
  SetupFieldComponents(14, 68, {67, 68});
}

// The item number is passed on unchecked, so the writers have to cope with one that is no longer
// valid.
std::string TAllDatabase::GetPreviewHtml(int32_t itemNum, int kind) {
  if (kind == kPreviewKindEmail) {
    auto& writer = EmailPreviewWriter();
    // Calling an empty std::function throws std::bad_function_call, so an unset writer is tested
    // for and answered with an empty page.
    return writer ? writer(itemNum) : std::string();
  }
  if (kind == kPreviewKindContacts) return GetContactPreviewHtml(itemNum);
  return {};
}

// Also reached from the engine's crash cleanup event, through the virtual call in OnCrashCleanup.
void TAllDatabase::DeleteSideFiles() {
  TFolderDatabase::DeleteSideFiles();
  std::error_code ec;
  // The error_code form does not throw when the removal fails, and a file that does not exist is
  // no error at all, so a database that never wrote this file can be cleaned up too.
  std::filesystem::remove(inc_file_, ec);
}

int32_t MakeSourceId(const std::string& store, const std::string& profile,
                     const std::string& scannerName) {
  // Exclusive or ignores order, so swapping store and profile gives the same id, and two equal
  // texts cancel and leave just the CRC of the third. The work is done unsigned, on all 32 bits.
  const uint32_t id = StrCrc32(store) ^ StrCrc32(profile) ^ StrCrc32(scannerName);
  // Zero is never returned. The replacement 1 is an ordinary value that another set of texts could
  // also produce, so the log line is what tells the two cases apart.
  if (id == 0) {
    LogEmailScan("ERROR: Source ID = 0", 1);
    return 1;
  }
  // Ids with the top bit set come out negative: 0xFFFFFFFB becomes -5. Code that stores or
  // compares ids must accept negative numbers.
  return static_cast<int32_t>(id);
}

}  // namespace j8
