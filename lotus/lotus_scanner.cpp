/*
 * Runs the scan of the chosen Notes databases as a state machine that Step advances one slice at a
 * time. A background builder lists entries of the form database key, "::", view, "\", note id;
 * ProcessEntry then takes them in order, opens the note and either marks its known item seen or
 * has the kind index it. The Current fields carry one entry from ParseEntry to the kind's methods,
 * so they hold good for that entry only. ChangeTest and Stamp work as a pair on the stored folder
 * properties to pass over unchanged databases. The selection tree is built separately, with a
 * builder of its own.
 */
#include "lotus/lotus_scanner.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/folder_database.h"
#include "lotus/lotus_access.h"
#include "mail/attachments.h"
#include "scan/conduit.h"
#include "scan/scanner_host.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

// How long one slice may process entries before it gives the thread back.
constexpr auto kSliceBudget = std::chrono::milliseconds(50);

std::vector<std::string> SplitNonEmptyLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The test is "<=" so that text ending without a line feed still yields its last line;
  // "a\r\n\nb" gives "a" and "b". On the last line end is text.size(), and start then moves past
  // it and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Bytes compared with "\" counted as "/"; a prefix sorts first.
bool SelectionLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // "/" sorts before digits and letters while "\" sorts after digits and capitals, so the swap
    // keeps "0:Mail\A" ahead of "0:Mail2". The unsigned cast places bytes above 127 after ASCII
    // whether or not char is signed.
    const unsigned char ca = a[i] == '\\' ? '/' : static_cast<unsigned char>(a[i]);
    const unsigned char cb = b[i] == '\\' ? '/' : static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// Only the first ")" after the "($" goes, so "($A) (B)" becomes "A (B)". The length test leaves
// "($)" as it is, since nothing would remain of it.
std::string StripParenDollar(std::string text) {
  if (text.size() > 3 && text.compare(0, 2, "($") == 0) {
    text.erase(0, 2);
    const size_t close = text.find(')');
    if (close != std::string::npos) text.erase(close, 1);
  }
  return text;
}

// Null both when the id has no database and when the database is not a folder database. Callers
// must test it: ChangeTest then has the database read, and Stamp records nothing.
TFolderDatabase* FolderDb(int db_id) { return dynamic_cast<TFolderDatabase*>(DatabaseFromId(db_id)); }

}  // namespace

std::string LotusClientName(int scanner_index) {
  static const char* const kNames[] = {"Outlook",         "OE",           "Eudora",        "Mozilla",
                                       "Lotus",           "ContactsOutlook", "ContactsOE", "ContactsEudora",
                                       "ContactsMozilla", "ContactsLotus", "Files"};
  // The index counts from 1, so 5 gives "Lotus"; one outside the table comes back as its digits,
  // 12 as "12". ChangeTest and Stamp look up stored properties under this name, so changing a name
  // loses sight of the stamps already kept.
  if (scanner_index < 1 || scanner_index > 11) return std::to_string(scanner_index);
  return kNames[scanner_index - 1];
}

std::string LotusDatabaseListSection(int db_id, int scanner_index) {
  return "General" + GetScanHost().GetScannerSettingsName(db_id, scanner_index) + "DBOptions";
}

std::string EntryViewName(const std::string& entry) {
  const size_t first = entry.find("::");
  const size_t last = entry.rfind('\\');
  // The last test keeps the unsigned length below from wrapping round. For "1A2B3C4D::Inbox\42"
  // first is 8 and last is 15, so 5 characters from position 10 are taken: "Inbox". Searching for
  // the last "\" keeps nested views such as "Mail\Sub" whole.
  if (first == std::string::npos || last == std::string::npos || last < first + 2) return "";
  return StripParenDollar(entry.substr(first + 2, last - first - 2));
}

const char* LotusStateName(TLotusState state) {
  switch (state) {
    case TLotusState::WaitForPreviousScanToTerminate: return "WaitForPreviousScanToTerminate";
    case TLotusState::StartBuilderThread: return "StartBuilderThread";
    case TLotusState::WaitForBuilderToFinish: return "WaitForBuilderToFinish";
    case TLotusState::ProcessList: return "ProcessList";
    case TLotusState::ProcessAttachment: return "ProcessAttachment";
    case TLotusState::Idle: return "Idle";
  }
  return "";
}

TLotusScanHelper::TLotusScanHelper(TProgressScanner& scanner) : Scanner(scanner) {}

// Defined here because destroying mapping_ needs the full TLotusMapping type, which the header
// only declares.
TLotusScanHelper::~TLotusScanHelper() = default;

bool TLotusScanHelper::MarkItemSeen(int item_num) {
  TDatabase* db = DatabaseFromId(DbId);
  return db && db->MarkSeen(item_num);
}

void TLotusScanHelper::Close() {
  // A failing close is swallowed so that the mapping and the list are dropped all the same. db_
  // itself stays for InitNotes to use again, and clearing databases_loaded_ makes the next scan
  // read the list afresh.
  try {
    if (db_) db_->Close();
  } catch (const std::exception&) {
  }
  mapping_.reset();
  databases_.clear();
  databases_loaded_ = false;
}

bool TLotusScanHelper::IsAvailable() { return IsLotusNotesAvailable(); }

bool TLotusScanHelper::InitNotes() {
  if (!IsNotesInstalled() || !IsLotusNotesAvailable()) return false;
  // Creates the database object once and keeps it, so calling this for every entry costs little. A
  // backend that returns null makes the result false.
  if (!db_) db_ = NotesBackend().NewDatabase();
  return db_ != nullptr;
}

std::vector<std::string> TLotusScanHelper::ListDatabases() {
  auto conduit = GetScannerVarConduit(false);
  std::vector<std::string> list = SplitNonEmptyLines(conduit->GetLotusDatabases());
  // An empty list alone does not tell "nothing chosen yet" from "chosen to be empty"; the flag
  // does, and only the first case falls back to the folder. The backend gives bare file names, so
  // Subfolder is put in front to make paths.
  if (list.empty() && !conduit->GetLotusDatabasesEmpty()) {
    for (const std::string& file : NotesBackend().ListDatabaseFiles(Subfolder)) list.push_back(Subfolder + file);
    std::sort(list.begin(), list.end());
  }
  return list;
}

void TLotusScanHelper::LoadDatabaseList() {
  databases_ = ListDatabases();
  databases_loaded_ = true;
}

void TLotusScanHelper::SaveDatabaseList(const std::vector<std::string>& databases) {
  IScanSettings& s = GetScanHost().Settings();
  const std::string section = LotusDatabaseListSection(DbId, ScannerIndex);
  // Written apart from the names, since a list without names cannot itself say whether that was
  // the choice.
  WriteSettingBool(s, section, "isEmpty", databases.empty());
  size_t i = 0;
  for (; i < databases.size(); ++i) {
    const std::string key = FormatIndexedKey(static_cast<int>(i), "Name");
    const AdminKey admin{section, key};
    s.WriteValue(section, key, databases[i], &admin);
  }
  // The list ends at the first empty name; old entries past it are cleared.
  for (;; ++i) {
    const std::string key = FormatIndexedKey(static_cast<int>(i), "Name");
    if (ReadSettingString(s, section, key, "").empty()) {
      // When no old name follows the new ones, an empty entry is still written to end the list.
      // Saving 2 names over 4 blanks indexes 2 and 3 and stops at 4; saving 2 over 2 stops at once
      // at index 2 and writes the end there.
      if (i == databases.size()) s.WriteValue(section, key, "", nullptr);
      break;
    }
    s.WriteValue(section, key, "", nullptr);
  }
  s.UpdateFile();
  // One path per line is the form ListDatabases splits. The flag goes along with it so that an
  // empty choice is not replaced by the folder's files.
  if (TabId == 2) {
    std::string text;
    for (const std::string& d : databases) text += d + "\n";
    auto conduit = GetScannerVarConduit(true);
    conduit->SetLotusDatabases(text);
    conduit->SetLotusDatabasesEmpty(databases.empty());
  }
}

std::string TLotusScanHelper::FindDatabaseByKey(const std::string& key) const {
  // One to eight hexadecimal digits always fit 32 bits, and the check is needed because strtoul
  // would quietly accept a partly valid key.
  if (key.empty() || key.size() > 8 || !std::all_of(key.begin(), key.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    return "";
  const uint32_t value = static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 16));
  // The key is the CRC-32 of the path, worked out anew for each database; the first match wins.
  // The search covers databases_ only, so the list must be loaded before entries are parsed.
  for (const std::string& path : databases_)
    if (StrCrc32(path) == value) return path;
  return "";
}

bool TLotusScanHelper::ParseEntry(const std::string& entry) {
  const size_t sep = entry.find("::");
  // An entry that starts with "::" becomes the key as a whole, which FindDatabaseByKey then
  // refuses because ":" is not a hexadecimal digit.
  CurrentKey = sep == std::string::npos || sep == 0 ? entry : entry.substr(0, sep);
  CurrentPath = FindDatabaseByKey(CurrentKey);
  const size_t slash = entry.rfind('\\');
  const std::string id = slash == std::string::npos ? "" : entry.substr(slash + 1);
  long long note_id = -1;
  // Ten digits are enough for the largest 32-bit id, 4294967295, and too few to overflow stoll. An
  // id that is missing or not all digits leaves note_id at -1, and the entry is refused.
  if (!id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      id.size() <= 10)
    note_id = std::stoll(id);
  CurrentNoteId = note_id > 0 && note_id <= 0xFFFFFFFFLL ? static_cast<uint32_t>(note_id) : 0;
  return !CurrentKey.empty() && !CurrentPath.empty() && note_id > 0;
}

void TLotusScanHelper::SetState(TLotusState state) {
  state_ = state;
  if (Log) Log(std::string("Lotus Scanner State = ") + LotusStateName(state), 1);
}

bool TLotusScanHelper::ChangeTest(const std::string& path, const std::string& key, TDateTime modified) {
  TFolderDatabase* db = FolderDb(DbId);
  // True tells the builder to walk the database. Without stored properties there is nothing to
  // compare with, so it is read each time.
  if (!db) return true;
  db->LoadFolderProps();
  TFolderProps& props = db->GetFolderProps(LotusClientName(ScannerIndex), key);
  props.Seen = true;
  // A changed choice of views reads the database again, so that a view
  // ticked again is indexed even when the database itself did not change.
  if (DateTimeToFileTime(modified) > props.ModifiedTime || props.OtherCount != SkipStamp(key)) return true;
  if (Log) Log("Lotus database unchanged: " + path, 1);
  // An unchanged database gives no entries, so nothing later would mark its items; without this
  // call the rescan would take them for gone.
  MarkDatabaseItems(path);
  return false;
}

void TLotusScanHelper::MarkDatabaseItems(const std::string& path) {
  IScanDatabase* db = GetScanHost().DatabaseFromId(DbId);
  if (!db) return;
  // Finds the items by exact path in the index alone, so no Notes database has to be opened.
  for (int item : db->FindItemsExact({{PathField, path}})) MarkItemSeen(item);
}

void TLotusScanHelper::Stamp() {
  TFolderDatabase* db = FolderDb(DbId);
  if (!db) return;
  db->LoadFolderProps();
  // Files the stamp under CurrentKey, so ParseEntry must have run for an entry of this database.
  // The time kept is the present one, against which ChangeTest later compares the database's data
  // time.
  TFolderProps& props = db->GetFolderProps(LotusClientName(ScannerIndex), CurrentKey);
  props.Seen = true;
  props.ModifiedTime = DateTimeToFileTime(NowDateTime());
  props.OtherCount = SkipStamp(CurrentKey);
}

int32_t TLotusScanHelper::SkipStamp(const std::string& key) const {
  std::string joined;
  // Takes in just the excluded keys of this database: for 1A2B3C4D, "1A2B3C4D::Drafts" counts and
  // "99887766::Sent" does not. The resulting CRC may turn negative in the cast, which does no harm
  // as it is only compared for equality.
  for (const std::string& s : skip_)
    if (s.compare(0, key.size(), key) == 0) joined += s + "\n";
  return static_cast<int32_t>(StrCrc32(joined));
}

void TLotusScanHelper::NotResponding() {
  // builder_ is left in place here; the first slice of the next scan finds it, tells it to stop
  // and waits for it.
  Scanner.Pause();
  Scanner.Restart(true);
  if (Log) Log("Lotus DB is not responding", 1);
  Scanner.GetState().SetMessage("Lotus DB is not responding");
  IScanHost& host = GetScanHost();
  const std::string text = host.Translate("IDS_1110", "Lotus Notes does not respond.") + "\r\n" +
                           host.Translate("IDS_1134", "Indexing of Lotus Notes is paused; it will be tried again at the next scan.");
  // The text is captured by value because the warning may be shown after this method has returned.
  host.RunOnUiThread([text] { GetScanHost().ShowWarning(text); });
}

int TLotusScanHelper::ProcessEntry() {
  // Returns IndexNote's codes and also 0 for an entry that is passed over. Step moves on after 0
  // and 1, keeps the entry for another try after 2, and goes to the attachment queue after 3.
  if (!InitNotes()) return 0;
  TDatabase* db = DatabaseFromId(DbId);
  if (!db) return 2;
  {
    // The token is held for this block only, as a test of whether the index can be changed now; if
    // not, the entry waits for a later slice.
    plat::ComPtr<IJ8OneUse> token;
    if (!db->CanModifyIndex(token)) return 2;
  }
  if (!ParseEntry(CurrentEntry)) return 0;
  std::string server, file;
  SplitDatabasePath(CurrentPath, server, file);
  // Entries of one database follow each other, so it stays open between them. The path is cleared
  // before Open because Open may throw, and a stale path would then pass for the open database.
  if (!db_->IsOpen() || opened_path_ != CurrentPath) {
    opened_path_.clear();
    db_->Open(server, file);
    opened_path_ = CurrentPath;
  }
  // No check is needed here: ParseEntry accepts an entry only if a hexadecimal key stands before
  // "::" and digits stand after a later "\", so both positions exist and are in order.
  const size_t first = CurrentEntry.find("::");
  const size_t last = CurrentEntry.rfind('\\');
  CurrentView = EntryViewName(CurrentEntry);
  const std::string raw_view = CurrentEntry.substr(first + 2, last - first - 2);
  std::unique_ptr<INotesNote> note = db_->OpenNote(CurrentNoteId);
  if (!note) {
    if (Log)
      Log("Couldn't open Lotus Note: " + CurrentPath + " " + raw_view + " " + std::to_string(CurrentNoteId), 1);
    return 0;
  }
  // Set ahead of MakeItemKey so that the kind can build the key from it; the lookup below needs
  // the finished ItemKey.
  CurrentUnid = note->Unid();
  MakeItemKey();
  SourceId = MakeSourceId(CurrentPath, "", "Lotus Contacts");
  // Relies on the entries of one database being adjacent: it is the last when the list ends or the
  // next entry has another key. Comparing the "::" too keeps a key from matching a longer one that
  // begins with it.
  const bool last_of_db = entry_index_ + 1 >= entries_.size() ||
                          entries_[entry_index_ + 1].first.compare(0, CurrentKey.size() + 2, CurrentKey + "::") != 0;
  IScanDatabase* sdb = GetScanHost().DatabaseFromId(DbId);
  const std::vector<int> items = sdb ? sdb->FindItemsExact({{KeyField, ItemKey}}) : std::vector<int>{};
  int r = 1;
  // Only a note whose key is not in the index is read in full; a known one is just marked seen,
  // which keeps a repeated scan cheap.
  if (items.empty()) {
    if (!mapping_) mapping_ = std::make_unique<TLotusMapping>();
    TLotusNoteReader reader(*mapping_, *note, CurrentPath);
    r = IndexNote(reader);
    // The reader was given this note, so it may be released only once IndexNote has returned.
    note.reset();
    // After 2 the same entry comes round again, so the stamp waits until it has gone through.
    if (r != 2 && last_of_db) Stamp();
  } else {
    MarkItemSeen(items.front());
    if (last_of_db) Stamp();
  }
  return r;
}

void TLotusScanHelper::Step(bool first_slice) {
  if (!IsOptionalFeatureOn("Lotus")) {
    Scanner.EndRescan();
    return;
  }
  if (first_slice) {
    if (Log) Log(std::string(50, '*'), 1), Log("Starting Incremental Lotus Scan", 1);
    if (!IsAvailable()) {
      if (Log) Log("Unable to load Lotus DLL", 1);
      Scanner.BeginRescan(false);
      return;
    }
    if (!InitNotes()) {
      if (Log) Log("Unable to initialize Notes runtime system", 1);
      Scanner.BeginRescan(false);
      return;
    }
    // A builder left from an interrupted scan is told to stop and then polled over later slices,
    // so a new one starts only after the old one is done.
    if (builder_) {
      builder_->Terminate();
      SetState(TLotusState::WaitForPreviousScanToTerminate);
    } else {
      SetState(TLotusState::StartBuilderThread);
    }
    entries_.clear();
    entry_index_ = 0;
    Scanner.BeginRescan(true);
  }
  switch (state_) {
    case TLotusState::WaitForPreviousScanToTerminate:
      builder_->ServiceSync();
      if (builder_->IsDone()) {
        builder_.reset();
        SetState(TLotusState::StartBuilderThread);
      } else if (builder_->IsStalled()) {
        NotResponding();
      }
      break;
    case TLotusState::StartBuilderThread: {
      TLotusBuilderOptions o;
      skip_ = GetScannerVarConduit(false)->GetFolderList(false, DbId, ScannerIndex);
      // SkipStamp's number depends on the order of the keys, so sorting makes the same choice of
      // views give the same stamp however the conduit lists it.
      std::sort(skip_.begin(), skip_.end());
      o.Skip = skip_;
      wait_counter_ = 0;
      Scanner.Progress().SetTotalUnknown(true);
      if (!databases_loaded_) LoadDatabaseList();
      o.Databases = databases_;
      o.ViewFilter = ViewFilter;
      // Both callbacks capture this, so the builder must not outlive the helper; builder_ being a
      // member sees to that.
      o.ChangeTest = [this](const std::string& path, const std::string& key, TDateTime modified) {
        return ChangeTest(path, key, modified);
      };
      o.MarkDatabaseItems = [this](const std::string& path) { MarkDatabaseItems(path); };
      builder_ = std::make_unique<TLotusListBuilder>(std::move(o));
      SetState(TLotusState::WaitForBuilderToFinish);
      break;
    }
    case TLotusState::WaitForBuilderToFinish:
      builder_->ServiceSync();
      if (builder_->IsDone()) {
        // The output is taken before the builder that holds it is dropped.
        entries_ = builder_->Output();
        builder_.reset();
        Scanner.Progress().SetTotalUnknown(false);
        Scanner.Progress().SetTotal(static_cast<int64_t>(entries_.size()));
        entry_index_ = 0;
        SetState(TLotusState::ProcessList);
      } else if (builder_->IsStalled()) {
        NotResponding();
      } else {
        // The total is not known yet, so the position just climbs by 10 a slice to show activity;
        // it does not count notes.
        Scanner.Progress().SetPosition(wait_counter_);
        wait_counter_ += 10;
      }
      break;
    case TLotusState::ProcessList: {
      const auto until = std::chrono::steady_clock::now() + kSliceBudget;
      // The time is checked after an entry, not before, so each slice gets at least one entry
      // tried, and a slow note can run past the budget.
      while (entry_index_ < entries_.size()) {
        CurrentEntry = entries_[entry_index_].first;
        CurrentDataWord = entries_[entry_index_].second;
        int r = 0;
        try {
          r = ProcessEntry();
        } catch (const std::exception& e) {
          // One bad note is logged and passed over; the scan goes on.
          if (Log) Log("Lotus error for " + CurrentEntry + ": \"" + e.what() + "\"", 1);
          r = 0;
        }
        // Leaves entry_index_ where it is, so the next slice tries the same entry again.
        if (r == 2) break;
        // The index stays put here as well; ProcessAttachment advances it once the queue is done.
        if (r == 3) {
          SetState(TLotusState::ProcessAttachment);
          break;
        }
        ++entry_index_;
        Scanner.Progress().SetPosition(static_cast<int64_t>(entry_index_));
        if (std::chrono::steady_clock::now() >= until) break;
      }
      // An empty list ends here in its first slice. If the last of 3 entries returns 3, the index
      // stays at 2, ProcessAttachment raises it to 3, and the following ProcessList slice ends the
      // scan.
      if (state_ == TLotusState::ProcessList && entry_index_ >= entries_.size()) {
        if (db_) db_->Close();
        opened_path_.clear();
        entries_.clear();
        entry_index_ = 0;
        SetState(TLotusState::Idle);
        Scanner.EndRescan();
      }
      break;
    }
    case TLotusState::ProcessAttachment:
      // While the queue reports more work the state is kept, giving one queue step per slice.
      if (AttachmentQueueStep()) break;
      ++entry_index_;
      Scanner.Progress().SetPosition(static_cast<int64_t>(entry_index_));
      SetState(TLotusState::ProcessList);
      break;
    case TLotusState::Idle:
      break;
  }
}

bool BuildLotusSelectionNodes(const std::function<bool(const std::string&)>& view_filter,
                              const std::vector<std::string>& databases, const std::vector<std::string>& excluded,
                              std::vector<TLotusSelectionNode>& nodes) {
  nodes.clear();
  if (!IsNotesInstalled() || !IsLotusNotesAvailable()) return false;
  TLotusBuilderOptions o;
  o.SelectionMode = true;
  o.Databases = databases;
  o.ViewFilter = view_filter;
  auto builder = std::make_unique<TLotusListBuilder>(std::move(o));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Blocks the calling thread in 20 ms naps until the builder is done, stalls or runs out of time.
  // No callbacks are set in this mode, so ServiceSync is not called.
  while (!builder->IsDone() && !builder->IsStalled() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!builder->IsDone()) {
    builder->Terminate();
    return false;
  }
  std::vector<std::string> entries;
  for (const auto& e : builder->Output()) entries.push_back(e.first);
  // AddLotusSelectionNodes finds parents from the order of the nodes, so sorting has to come
  // before they are made.
  std::sort(entries.begin(), entries.end(), SelectionLess);
  for (const std::string& e : entries) {
    TLotusSelectionNode node;
    const size_t colon = e.find(':');
    const size_t slash = e.find('\\');
    // In this mode an entry is a position in databases, with ":" and a view for a view: "0" is
    // level 0, "0:Mail" level 1 and "0:Mail\Sub" level 2.
    node.Level = (colon != std::string::npos && (slash == std::string::npos || colon < slash)) ? 1 : 0;
    node.Level += static_cast<int>(std::count(e.begin(), e.end(), '\\'));
    const size_t index = static_cast<size_t>(std::strtoul(e.c_str(), nullptr, 10));
    if (index >= databases.size()) continue;
    // The position means something only within this list, so the node gets the database's own key,
    // the form the excluded keys are compared in.
    const std::string db_key = LotusDatabaseKey(databases[index]);
    if (colon == std::string::npos) {
      node.Key = db_key;
      std::string file = databases[index];
      // "srv!mail\sales.nsf" loses the server, then the folder, then the extension, leaving
      // "sales". A name whose only dot comes first keeps it, or the text would be empty.
      const size_t bang = file.find('!');
      if (bang != std::string::npos) file = file.substr(bang + 1);
      const size_t sep = file.find_last_of("/\\");
      node.Text = sep == std::string::npos ? file : file.substr(sep + 1);
      const size_t dot = node.Text.rfind('.');
      if (dot != std::string::npos && dot > 0) node.Text.erase(dot);
    } else {
      const std::string view = e.substr(colon + 1);
      node.Key = db_key + "::" + view;
      // Only the shown text is shortened: "Projects\($Open)" shows as "Open", while Key keeps the
      // full view name.
      const size_t cut = view.find_last_of(":\\");
      node.Text = StripParenDollar(cut == std::string::npos ? view : view.substr(cut + 1));
    }
    // The whole key must match, so excluding a view does not by itself mark the views below it.
    node.State = std::find(excluded.begin(), excluded.end(), node.Key) != excluded.end() ? 1 : 2;
    nodes.push_back(std::move(node));
  }
  return true;
}

void AddLotusSelectionNodes(const std::vector<TLotusSelectionNode>& nodes, IFolderSelection& form) {
  // last[level] is the id of the newest node at that level, or -1 where a level was skipped. For
  // levels 0, 2, 1 the second and third nodes both go below the first.
  std::vector<int> last;
  for (const TLotusSelectionNode& n : nodes) {
    const size_t level = static_cast<size_t>(std::max(n.Level, 0));
    int parent = -1;
    for (size_t up = std::min(level, last.size()); up-- > 0;)
      if (last[up] >= 0) {
        parent = last[up];
        break;
      }
    const int id = form.AddFolderNode(parent, n.Text, n.State, n.Key);
    // Cutting the list to this level forgets deeper nodes, so a later one cannot be hung on a
    // branch already left.
    last.resize(level + 1, -1);
    last[level] = id;
  }
  form.ExpandAllNodes();
}

void TLotusScanHelper::FillSelection(IFolderSelection& form) {
  std::vector<std::string> excluded;
  try {
    excluded = GetScannerVarConduit(false)->GetFolderList(false, DbId, ScannerIndex);
  } catch (const std::exception&) {
    // No scan state for the source yet: everything is ticked.
  }
  // Uses a local list, and a local mapping below, because databases_ and mapping_ belong to the
  // scan on the scanner thread.
  const std::vector<std::string> databases = ListDatabases();
  std::vector<TLotusSelectionNode> nodes;
  if (!BuildLotusSelectionNodes(ViewFilter, databases, excluded, nodes)) return;
  TLotusMapping mapping;
  for (const std::string& path : databases) mapping.WriteMappingTemplate(path);
  AddLotusSelectionNodes(nodes, form);
}

TLotusScanner::TLotusScanner(int db_id, int source, int source_field, std::string source_name, std::string name,
                             std::string key)
    : TProgressScanner(db_id, source, source_field, std::move(source_name), std::move(name), std::move(key)) {
  if (IsMelvoEdition || !IsOptionalFeatureOn("Lotus")) Disable();
}

TLotusScanner::~TLotusScanner() = default;

void TLotusScanner::FillFolderSelection(IFolderSelection& form) {
  if (Helper) Helper->FillSelection(form);
}

void TLotusScanner::OnScanStart() { ResetProgress(); }

void TLotusScanner::OnScanIdle(bool& done) {
  (void)done;
  // NewScan serves as the first-slice flag, which makes Step start over instead of resuming its
  // state.
  if (Helper) Helper->Step(NewScan);
}

void TLotusScanner::OnScanComplete() {
  if (Helper) Helper->Close();
}

void TLotusScanner::EndRescan() {
  // Step ends a scan through its Scanner reference and so arrives here; the base class finishes
  // first, so the log line follows the real end.
  TProgressScanner::EndRescan();
  if (Helper && Helper->Log) Helper->Log("Scan finished", 1);
}

}  // namespace j8
