// The settings, extensions and folder-rule operations of IScannerVarConduit.
#include <algorithm>
#include <charconv>
#include <fstream>

#include "base/assert.h"
#include "platform/sys/ascii.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"

namespace j8 {

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kDiskView = "DiskView";

// A folder check state in its stored form: 5 is stored as 4, and read back.
int RecycleBinToStored(int kind) { return kind == 5 ? 4 : kind; }
// The two mappings are not one-to-one: 4 and 5 are both stored as 4, and a stored 4 is read back
// as 5. Other values pass through unchanged in both directions.
int RecycleBinFromStored(int kind) { return kind == 4 ? 5 : kind; }

}  // namespace

int DefaultPostponeValue(int source) {
  if (source >= 1 && source <= 5) return 30;
  if (source == 11) return 60;
  return 120;
}

// Fills the UI copy in three steps: the content hook, then the values of each scan state entry,
// then the values shared by all sources. Each shared setting passes its current value as the
// default of the read, so the initial values in TConduitSettings are also the defaults of a first
// load.
void IScannerVarConduit::LoadSettings() {
  CheckUiWrite();
  IScanHost& host = GetScanHost();
  IScanSettings& s = host.Settings();
  TConnectorSeams& seams = ConnectorSeams();
  // The hook gets this conduit and fills it through the conduit's own methods. An empty
  // std::function would throw when called, so each hook is tested first.
  if (seams.EnsureContentSettingsLoaded) seams.EnsureContentSettingsLoaded(*this);

  // Stored in seconds and held in milliseconds: the default 20 becomes 20000. It is read once
  // because every entry gets the same value.
  const int wait_ms = ReadSettingInt(s, kGeneral, "PostponeWaitTime", 20) * 1000;
  for (auto& entry : copy_.states_) {
    const int db = entry->DbId(), src = entry->Source();
    // Without an answer from the host, the entry keeps the folder list it already has.
    if (auto folders = host.GetScannerIncludedFolders(db, src)) entry->SetIncludedFolders(*folders);
    if (auto folders = host.GetScannerExcludedFolders(db, src)) entry->SetExcludedFolders(*folders);
    const std::string name = host.GetScannerSettingsName(db, src);
    const std::string admin_section = GetScannerAdminSection(db, src);
    // The admin key names are the same for every source, because the section already names the
    // source. In the "General" section the source name is part of the key instead.
    const AdminKey enabled_admin{admin_section, "IncrementalPostponeEnabled"};
    const AdminKey value_admin{admin_section, "IncrementalPostponeValue"};
    // A settings name of "AllFiles" gives the key "IncrementalAllFilesPostponeEnabled".
    // SaveSettings builds the same keys, so change both together.
    entry->SetPostponeEnabled(ReadSettingBool(s, kGeneral, "Incremental" + name + "PostponeEnabled",
                                              true, &enabled_admin));
    int value = ReadSettingInt(s, kGeneral, "Incremental" + name + "PostponeValue",
                               DefaultPostponeValue(src), &value_admin);
    // A stored 0 stands for "use the default": source 7 with "0" gets 120, and source 1 would get
    // 30.
    if (value == 0) value = DefaultPostponeValue(src);
    entry->SetPostponeValue(value);
    entry->SetPostponeWaitTime(wait_ms);
  }

  TConduitSettings& c = copy_.settings_;
  c.AutoScroll = ReadSettingBool(s, kGeneral, "m_autoScroll", c.AutoScroll);
  c.HighlightRes = ReadSettingBool(s, kGeneral, "HighlightRes", c.HighlightRes);
  c.CarryOverSearchTerms = ReadSettingBool(s, kGeneral, "CarryOverSearchTerms", c.CarryOverSearchTerms);
  c.CarryOverClickType = ReadSettingInt(s, kGeneral, "CarryOverClickType", c.CarryOverClickType);
  c.IndexMinimized = ReadSettingBool(s, kGeneral, "IndexMinimized", c.IndexMinimized);
  c.MinimizeToSysTray = ReadSettingBool(s, kGeneral, "MinimizeToSysTray", c.MinimizeToSysTray);
  c.PreserveSearch = ReadSettingBool(s, kGeneral, "m_preserveSearch", c.PreserveSearch);
  c.AutoPlayMediaFiles = ReadSettingBool(s, kGeneral, "m_autoPlayMediaFiles", c.AutoPlayMediaFiles);
  c.UseDefaultClient = ReadSettingBool(s, kGeneral, "UseDefaultClient", c.UseDefaultClient);

  auto public_admin = [](int db, int src) {
    return AdminKey{GetPublicFolderOptionsSection(db, src), "IgnorePublicFolders"};
  };
  const AdminKey email_admin = public_admin(100, 1);
  // The default for email depends on the connector, so it can't be passed as a plain default
  // value. With no value present, public folders are ignored unless the hook reports that some are
  // selected. An empty hook counts as none selected and gives true.
  if (s.ValueExists(kGeneral, "m_ignoreEmailPublic", &email_admin))
    c.IgnoreEmailPublic = ReadSettingBool(s, kGeneral, "m_ignoreEmailPublic", c.IgnoreEmailPublic, &email_admin);
  else
    c.IgnoreEmailPublic =
        !(seams.HasSelectedEmailPublicFolders && seams.HasSelectedEmailPublicFolders());
  // The same rule for contacts, with source 6 and its own hook.
  const AdminKey contacts_admin = public_admin(100, 6);
  if (s.ValueExists(kGeneral, "m_ignoreContactsPublic", &contacts_admin))
    c.IgnoreContactsPublic = ReadSettingBool(s, kGeneral, "m_ignoreContactsPublic",
                                             c.IgnoreContactsPublic, &contacts_admin);
  else
    c.IgnoreContactsPublic =
        !(seams.HasSelectedContactPublicFolders && seams.HasSelectedContactPublicFolders());
  const AdminKey appt_admin = public_admin(7, 1), notes_admin = public_admin(8, 1),
                 journal_admin = public_admin(9, 1), tasks_admin = public_admin(10, 1);
  // These four kinds have no connector hook, so the current value serves as the default.
  c.IgnoreAppointmentsPublic = ReadSettingBool(s, kGeneral, "m_ignoreAppointmentsPublic",
                                               c.IgnoreAppointmentsPublic, &appt_admin);
  c.IgnoreNotesPublic = ReadSettingBool(s, kGeneral, "m_ignoreNotesPublic", c.IgnoreNotesPublic, &notes_admin);
  c.IgnoreJournalPublic =
      ReadSettingBool(s, kGeneral, "m_ignoreJournalPublic", c.IgnoreJournalPublic, &journal_admin);
  c.IgnoreTasksPublic = ReadSettingBool(s, kGeneral, "m_ignoreTasksPublic", c.IgnoreTasksPublic, &tasks_admin);

  const AdminKey recycle_admin{"LocalFilesIndexingOptions", "RecycleBin.State"};
  // The default is put in stored form too, because the result is decoded whichever way it came: a
  // current 5 is passed as 4 and comes back as 5.
  c.IndexRecycleBin = RecycleBinFromStored(ReadSettingInt(
      s, kDiskView, "m_indexRecycleBin", RecycleBinToStored(c.IndexRecycleBin), &recycle_admin));

  // With no hook installed, the folder becomes empty, even if the copy held one before.
  copy_.eudora_folder_ = seams.GetEudoraFolder ? seams.GetEudoraFolder() : std::string();
  SetLotusDatabases(host.GetLotusDatabaseList());
  const std::string lotus_section = "General" + host.GetScannerSettingsName(100, 5) + "DBOptions";
  copy_.lotus_databases_empty_ = ReadSettingBool(s, lotus_section, "isEmpty", false);

  const AdminKey size_admin{"GeneralFilesIndexingOptions", "MaxContentIndexSizeA"};
  // The newer key is used when the store holds it. Otherwise the older key is read and its value
  // is capped, so an old 52428800 becomes 31457280. The cap applies to the older key only.
  if (s.ValueExists(kDiskView, "MaxContentIndexSizeA", nullptr)) {
    c.MaxContentIndexSize =
        ReadSettingInt(s, kDiskView, "MaxContentIndexSizeA", c.MaxContentIndexSize, &size_admin);
  } else {
    const AdminKey old_admin{"GeneralFilesIndexingOptions", "MaxContentIndexSize"};
    c.MaxContentIndexSize = std::min(
        ReadSettingInt(s, kDiskView, "MaxContentIndexSize", c.MaxContentIndexSize, &old_admin),
        kMaxContentIndexSizeCap);
  }
}

// Writes the values of this copy to the store and changes nothing in the copy. It takes the lock
// itself and asks only for the UI thread, so a conduit taken for reading may call it too. The wait
// time, the folder lists and the Lotus values are loaded by LoadSettings but not written here.
void IScannerVarConduit::SaveSettings() {
  J8_ASSERT(IsUiThread());
  TVarConduitLockHold hold(copy_.lock_);
  IScanHost& host = GetScanHost();
  IScanSettings& s = host.Settings();
  for (auto& entry : copy_.states_) {
    const int db = entry->DbId(), src = entry->Source();
    const std::string name = host.GetScannerSettingsName(db, src);
    const std::string admin_section = GetScannerAdminSection(db, src);
    const AdminKey enabled_admin{admin_section, "IncrementalPostponeEnabled"};
    const AdminKey value_admin{admin_section, "IncrementalPostponeValue"};
    // The value goes out with the same admin key that LoadSettings reads it with.
    WriteSettingBool(s, kGeneral, "Incremental" + name + "PostponeEnabled", entry->PostponeEnabled(),
                     &enabled_admin);
    WriteSettingInt(s, kGeneral, "Incremental" + name + "PostponeValue", entry->PostponeValue(),
                    &value_admin);
  }
  const TConduitSettings& c = copy_.settings_;
  WriteSettingBool(s, kGeneral, "m_autoScroll", c.AutoScroll);
  WriteSettingBool(s, kGeneral, "HighlightRes", c.HighlightRes);
  WriteSettingBool(s, kGeneral, "CarryOverSearchTerms", c.CarryOverSearchTerms);
  WriteSettingInt(s, kGeneral, "CarryOverClickType", c.CarryOverClickType);
  WriteSettingBool(s, kGeneral, "IndexMinimized", c.IndexMinimized);
  WriteSettingBool(s, kGeneral, "MinimizeToSysTray", c.MinimizeToSysTray);
  WriteSettingBool(s, kGeneral, "m_preserveSearch", c.PreserveSearch);
  WriteSettingBool(s, kGeneral, "m_autoPlayMediaFiles", c.AutoPlayMediaFiles);
  WriteSettingBool(s, kGeneral, "UseDefaultClient", c.UseDefaultClient);
  // Each row ties a key to the database and source that select its admin section. The pairs must
  // match those in LoadSettings, or a value would be written under one section and read under
  // another.
  const struct {
    const char* key;
    bool value;
    int db, src;
  } publics[] = {{"m_ignoreAppointmentsPublic", c.IgnoreAppointmentsPublic, 7, 1},
                 {"m_ignoreEmailPublic", c.IgnoreEmailPublic, 100, 1},
                 {"m_ignoreJournalPublic", c.IgnoreJournalPublic, 9, 1},
                 {"m_ignoreNotesPublic", c.IgnoreNotesPublic, 8, 1},
                 {"m_ignoreTasksPublic", c.IgnoreTasksPublic, 10, 1},
                 {"m_ignoreContactsPublic", c.IgnoreContactsPublic, 100, 6}};
  for (const auto& p : publics) {
    const AdminKey admin{GetPublicFolderOptionsSection(p.db, p.src), "IgnorePublicFolders"};
    WriteSettingBool(s, kGeneral, p.key, p.value, &admin);
  }
  const AdminKey recycle_admin{"LocalFilesIndexingOptions", "RecycleBin.State"};
  WriteSettingInt(s, kDiskView, "m_indexRecycleBin", RecycleBinToStored(c.IndexRecycleBin),
                  &recycle_admin);
  const AdminKey size_admin{"GeneralFilesIndexingOptions", "MaxContentIndexSizeA"};
  // Only the newer key is written, so the next LoadSettings finds it and no longer reads the
  // older, capped one.
  WriteSettingInt(s, kDiskView, "MaxContentIndexSizeA", c.MaxContentIndexSize, &size_admin);
  // Called once, after the last write, so that it covers the whole set.
  s.UpdateFile();
}

// --- Extensions ---------------------------------------------------------------

std::string IScannerVarConduit::GetExtensions() {
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.extensions_text_;
}

// Joins the items into one lower-case text in which each item is ended, not separated, by a bar:
// "DOC" and "Txt" give "doc|txt|". A null or an empty list gives an empty text.
void IScannerVarConduit::SetExtensions(const std::vector<std::string>* list) {
  CheckUiWrite();
  std::string text;
  if (list)
    for (const auto& item : *list) {
      // Only ASCII letters are lowered, so the bytes of a multi-byte UTF-8 character are left
      // intact.
      for (const char c : item) text += plat::AsciiLower(c);
      text += '|';
    }
  copy_.extensions_text_ = text;
  ++copy_.extensions_version_;
}

// The number goes up with each SetExtensions call, even when the text stays the same. A new number
// therefore means that the text was set, not that it differs.
int IScannerVarConduit::GetExtensionsVersion() {
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.extensions_version_;
}

// --- Folder rules ---------------------------------------------------------------

void IScannerVarConduit::CreateFolderRules() {
  CheckUiWrite();
  // Replaces a list that already exists with an empty one. This or an equivalent must come first,
  // since most of the operations below assert that a list exists.
  copy_.folder_rules_.emplace();
  ++copy_.folder_rules_version_;
}

// Tells "no list yet" from "an empty list": after ClearFolderRules this still returns false.
bool IScannerVarConduit::FolderRulesMissing() {
  TVarConduitLockHold hold(copy_.lock_);
  return !copy_.folder_rules_.has_value();
}

int IScannerVarConduit::FolderRuleCount() {
  TVarConduitLockHold hold(copy_.lock_);
  J8_ASSERT(copy_.folder_rules_.has_value());
  return static_cast<int>(copy_.folder_rules_->size());
}

// The path is returned by value, so the caller can keep it after the lock is released.
std::string IScannerVarConduit::GetFolderRule(int index) {
  TVarConduitLockHold hold(copy_.lock_);
  J8_ASSERT(copy_.folder_rules_ && index >= 0 && index < static_cast<int>(copy_.folder_rules_->size()));
  return (*copy_.folder_rules_)[index].Path;
}

int IScannerVarConduit::GetFolderRuleKind(int index) {
  TVarConduitLockHold hold(copy_.lock_);
  J8_ASSERT(copy_.folder_rules_ && index >= 0 && index < static_cast<int>(copy_.folder_rules_->size()));
  return (*copy_.folder_rules_)[index].Kind;
}

// The position stays valid, because the order of the rules depends on the path alone.
void IScannerVarConduit::SetFolderRuleKind(int index, int kind) {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_ && index >= 0 && index < static_cast<int>(copy_.folder_rules_->size()));
  (*copy_.folder_rules_)[index].Kind = kind;
  ++copy_.folder_rules_version_;
}

void IScannerVarConduit::DeleteFolderRule(int index) {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_ && index >= 0 && index < static_cast<int>(copy_.folder_rules_->size()));
  // The rules behind the deleted one move down by one, so an index kept from before may now name
  // another rule. The sort order is not disturbed.
  copy_.folder_rules_->erase(copy_.folder_rules_->begin() + index);
  ++copy_.folder_rules_version_;
}

// The list is emptied but still exists, so rules can be added again without CreateFolderRules.
void IScannerVarConduit::ClearFolderRules() {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_.has_value());
  copy_.folder_rules_->clear();
  ++copy_.folder_rules_version_;
}

// Puts the rules in the order that LocateFolderRule searches by: a plain byte comparison of the
// paths, with upper and lower case distinct. Rules with equal paths keep their order among
// themselves.
void IScannerVarConduit::SortFolderRules() {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_.has_value());
  std::stable_sort(copy_.folder_rules_->begin(), copy_.folder_rules_->end(),
                   [](const TFolderRule& a, const TFolderRule& b) { return a.Path < b.Path; });
  ++copy_.folder_rules_version_;
}

// Reads one rule per line, as "path|kind" or just a path, and replaces the whole list. The rules
// are kept in file order, so sort them before using LocateFolderRule.
bool IScannerVarConduit::LoadFolderRules(const std::string& file_name) {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_.has_value());
  std::ifstream in(file_name, std::ios::binary);
  if (!in) return false;
  // The rules are collected apart from the list in use, so a failure halfway leaves that list and
  // its version untouched.
  std::vector<TFolderRule> rules;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so the CR of a CR LF line end arrives here and must go,
    // or it would spoil the kind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    TFolderRule rule;
    // The last bar splits the line, so a path may contain bars itself: "a|b|3" is path "a|b" with
    // kind 3.
    const size_t bar = line.rfind('|');
    int kind = 0;
    // A kind that is not a number in range leaves the whole line as the path.
    const char* const kind_end = line.data() + line.size();
    // A line with no bar, or with nothing after it, is marked as a failed parse without calling
    // from_chars, so "a|" stays a path as a whole.
    const auto parsed = bar == std::string::npos || bar + 1 == line.size()
                            ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                            : std::from_chars(line.data() + bar + 1, kind_end, kind);
    // The kind must be digits to the end of the line: "3x" stops early, 99999999999 does not fit
    // an int, and "-1" would parse but is turned down by its sign. The sign is looked at last,
    // when a successful parse has shown that the bar exists.
    if (parsed.ec == std::errc() && parsed.ptr == kind_end && line[bar + 1] != '-') {
      rule.Path = line.substr(0, bar);
      rule.Kind = kind;
    } else {
      rule.Path = line;
    }
    rules.push_back(std::move(rule));
  }
  if (in.bad()) return false;  // a read error: keep the rules held before
  *copy_.folder_rules_ = std::move(rules);
  ++copy_.folder_rules_version_;
  return true;
}

// Appends at the end, which can break the sort order. Call SortFolderRules before the next
// LocateFolderRule.
void IScannerVarConduit::AddFolderRule(const std::string& path, int kind) {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_.has_value());
  copy_.folder_rules_->push_back({path, kind});
  ++copy_.folder_rules_version_;
}

// The whole batch counts as one change of the version, even if it is empty. The order is handled
// as in AddFolderRule.
void IScannerVarConduit::AddFolderRules(const std::vector<TFolderRule>& rules) {
  CheckUiWrite();
  J8_ASSERT(copy_.folder_rules_.has_value());
  copy_.folder_rules_->insert(copy_.folder_rules_->end(), rules.begin(), rules.end());
  ++copy_.folder_rules_version_;
}

// A binary search, so the rules must be sorted by SortFolderRules. When the path is found, `index`
// is its position, otherwise the place where it would have to be inserted. With rules "a" and "b",
// looking for "aa" moves lo to 1 and then hi to 0, and gives false with index 1.
bool IScannerVarConduit::LocateFolderRule(const std::string& path, int& index) {
  TVarConduitLockHold hold(copy_.lock_);
  J8_ASSERT(copy_.folder_rules_.has_value());
  const auto& rules = *copy_.folder_rules_;
  // For an empty list hi is -1, so the loop is skipped and the index is 0.
  int lo = 0, hi = static_cast<int>(rules.size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (rules[mid].Path < path) {
      lo = mid + 1;
    } else if (path < rules[mid].Path) {
      hi = mid - 1;
    } else {
      // Among several rules with the same path this is the one the halving meets first, not
      // necessarily the first in the list.
      index = mid;
      return true;
    }
  }
  index = lo;
  return false;
}

// A missing list comes back as an empty vector. Use FolderRulesMissing to tell the two apart.
std::vector<TFolderRule> IScannerVarConduit::GetFolderRules() {
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.folder_rules_.value_or(std::vector<TFolderRule>{});
}

int IScannerVarConduit::GetFolderRulesVersion() {
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.folder_rules_version_;
}

}  // namespace j8
