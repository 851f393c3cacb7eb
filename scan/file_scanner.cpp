/*
 * Feeds files and folders into the ALL_DB index, either by walking every root or by revisiting
 * paths that directory monitors reported. A scan has two phases, a walk and then a recheck, each
 * filling a fresh pending stack in BeginPhase. OnScanIdle does one bounded slice of work per call,
 * and an emptied stack moves the scan to its next phase or ends it. Meanwhile DrainMonitors
 * filters notices into change_list_. CanUseChangeList decides whether that list may replace a
 * walk, which requires a full scan completed since gathering last started.
 */
#include "scan/file_scanner.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <future>
#include <set>
#include <system_error>

#include "base/assert.h"
#include "base/str_utils.h"
#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/database.h"
#include "platform/sys/ascii.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/directory_walk.h"
#include "scan/document_viewer.h"
#include "scan/file_text_client.h"
#include "scan/file_type_names.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/publishers.h"

namespace j8 {

namespace {

// Set at the end of the constructor and null again after the destructor, so whoever calls Get must
// be ready for null.
TFileScanner* g_scanner = nullptr;
std::atomic<bool> g_desktop_present{false};
std::atomic<bool> g_changes_waiting{false};
// A plain function object without a lock, called from UpdateChangesWaiting; it must not be
// replaced while that call can be running.
std::function<void()> g_changes_waiting_handler;

constexpr const char kFiles[] = "Files";
// Field numbers by which ReAddFailedItem reads a stored item back out of the index.
constexpr int kFieldType = 1, kFieldName = 2, kFieldPath = 3, kFieldDate = 4, kFieldSize = 5,
              kFieldFlags = 11, kFieldUid = 59;

TDatabase* AllDb() {
  return DatabaseFromId(ALL_DB);
}

bool IsFolderEntry(const std::string& s) {
  return !s.empty() && s.back() == '/';
}

// `entry` lies strictly inside `folder` (both compared without their
// trailing "/").
bool LiesInside(const std::string& entry, const std::string& folder) {
  // The slash put after the folder keeps "/ab" from counting as inside "/a": the prefix compared
  // is "/a/". The folder itself is shorter than that prefix and fails the size test.
  const std::string f = WithoutTrailingSlash(folder, TRootSlash::kDrop) + "/";
  const std::string e = WithoutTrailingSlash(entry, TRootSlash::kDrop);
  return e.size() >= f.size() && e.compare(0, f.size(), f) == 0;
}

// lstat does not follow links, so a symbolic link to a folder is not a folder here.
bool IsExistingFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The trailing slash goes because lstat on "link/" would resolve the link. Without it a dangling
// link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(WithoutTrailingSlash(path, TRootSlash::kDrop).c_str(), &st) == 0;
}

}  // namespace

// The first evaluator stands on empty rules and only gives indexer_ something to refer to;
// RefreshRules replaces it before the constructor ends. evaluator_ must be declared ahead of
// indexer_, since its initializer dereferences it.
TFileScanner::TFileScanner(TFileScanEnv env)
    : TScanner(ALL_DB, kFilesSource, 0, kFiles, kFiles, kFiles),
      env_(std::move(env)),
      evaluator_(std::make_unique<TFolderRuleEvaluator>(rules_, TFolderRuleEnv{})),
      indexer_(*evaluator_) {
  Progress().SetShown(true);
  // Sorting is more than a lookup aid: PushChanges drops entries below a listed folder in a single
  // pass, which works because the folder comes before them.
  change_list_.Sorted = true;
  change_list_.SetIndexCapacity(1024);
  change_list_.SetBulkSize(65536);
  seen_changes_.Sorted = true;
  seen_changes_.SetIndexCapacity(256);
  seen_changes_.SetBulkSize(65536);
  indexer_.OnContentError = [this](int item, int code) { OnContentError(item, code); };
  indexer_.AddArchiveMember = [this](const std::string& m, int64_t size, bool indexable, int& item,
                                     TDateTime date) {
    return AddArchiveMember(m, size, indexable, item, date);
  };
  RefreshRules();
  g_scanner = this;
}

TFileScanner::~TFileScanner() {
  FreeMonitors();
  g_changes_waiting = false;
  // Cleared only if it still points here, so that a scanner registered later is not lost when this
  // one goes.
  if (g_scanner == this) g_scanner = nullptr;
}

TFileScanner* TFileScanner::Get() {
  return g_scanner;
}

void TFileScanner::SetDesktopWindowPresent(bool present) {
  g_desktop_present = present;
}

bool TFileScanner::ChangesWaiting() {
  return g_changes_waiting;
}

void TFileScanner::SetChangesWaitingHandler(std::function<void()> handler) {
  g_changes_waiting_handler = std::move(handler);
}

// The handler runs only when the flag turns from false to true, which the old value returned by
// exchange tells: three queued changes in a row give one call. The flag drops again once the list
// is empty or a full scan is due.
void TFileScanner::UpdateChangesWaiting() {
  const bool waiting = gathering_ && change_list_.GetCount() > 0 && CanUseChangeList();
  if (waiting && !g_changes_waiting.exchange(waiting)) {
    if (g_changes_waiting_handler) g_changes_waiting_handler();
  } else {
    g_changes_waiting = waiting;
  }
}

// --- Rules -------------------------------------------------------------------

void TFileScanner::RefreshRules() {
  // Rules, mounts and evaluator are rebuilt together because each builds on the one before: the
  // default roots need the mount table, and the evaluator needs the finished rules.
  auto conduit = GetScannerVarConduit(false);
  rules_.Reset();
  rules_.Create();
  mounts_ = env_.Mounts ? env_.Mounts() : TMountTable::ReadCurrent();
  if (conduit->FolderRulesMissing()) {
    AddDefaultFileRoots(rules_, mounts_);
  } else {
    for (const TFolderRule& r : conduit->GetFolderRules()) rules_.Add(r.Path, r.Kind);
  }
  // Duplicates go before linking, so that links are made over the final set of roots.
  rules_.RemoveDuplicateFileRoots();
  rules_.LinkFileRoots();
  std::string data = GetScanHost().DataPath();
  std::string temp;
  try {
    temp = GetTempFolder();
  } catch (const std::exception&) {
    // No private temporary folder: nothing of ours to exclude there.
  }
  TFolderRuleEnv env = MakeFolderRuleEnv(mounts_, conduit->GetIndexRecycleBin(), temp, data);
  // A folder we do not have must not turn into "/", which holds everything.
  if (temp.empty()) env.temp_folder.clear();
  if (data.empty()) env.data_folder.clear();
  for (const std::string& folder : PublisherDatabases())
    env.publisher_folders.push_back(NormalizeFolderPath(folder));
  // The assignment destroys the evaluator that indexer_ still refers to, so SetRules has to follow
  // at once.
  evaluator_ = std::make_unique<TFolderRuleEvaluator>(rules_, std::move(env));
  indexer_.SetRules(*evaluator_);
}

// --- The scan ------------------------------------------------------------------

void TFileScanner::BeginScan() {
  // Rules and mounts are read again for every scan, so the choice of mode below rests on the
  // current state.
  RefreshRules();
  GetFileTextClient().SetAbandonCallback(
      0, [this](int item, const std::string& path) { SetAbandonedPath(item, path); });
  // Network paths get no monitor, so the change list cannot speak for them: one network file root
  // is enough to make every scan a full one.
  if (!CanUseChangeList() || rules_.HasNetworkFileRoots(mounts_)) {
    changes_mode_ = false;
    // The monitors watch every folder of their trees before the walk lists
    // any (else a change between the listing and the watch would be lost);
    // they are made on a helper thread while the walk phase is set up (a
    // full scan reads its items meanwhile).
    std::future<TMadeMonitors> made;
    // MonitorPlans is evaluated on this thread before the helper starts. The helper then works on
    // its own copies and cannot collide with BeginPhase.
    if (!monitors_created_) {
      try {
        made = std::async(std::launch::async, MakeMonitors, MonitorPlans());
      } catch (const std::system_error&) {
        // No thread to spare: StartGathering makes them here.
      }
    }
    BeginPhase(true);
    // get waits for the helper. TakeMonitors sets monitors_created_, so StartGathering does not
    // make a second set. The roots pushed by BeginPhase are first walked in a later idle call,
    // when the watches stand.
    if (made.valid()) TakeMonitors(made.get());
    scan_start_time_ = StartGathering();
  } else {
    // Gathering is left running here: notices that arrive during a change scan go on being queued.
    changes_mode_ = true;
    Progress().Reset();
    BeginPhase(true);
  }
  scan_active_ = true;
}

// Sets up the walk phase (true) or the recheck phase (false) from scratch, also when a recheck is
// started over. The walk adds up WorkUnits while its size is unknown; the recheck uses that sum as
// the length of its progress bar.
void TFileScanner::BeginPhase(bool walk) {
  pending_ = std::make_unique<TPendingStack>();
  walker_.reset();
  guard_ = TWalkGuard{};
  // Every mount point that is not a fixed disk is barred to the walker, so a walk does not cross
  // into it from the tree around it.
  for (const TMountEntry& m : mounts_.Entries())
    if (m.kind != TMountKind::Fixed) guard_.no_entry.insert(m.mount_point);
  if (walk) {
    indexer_.WalkPhase = true;
    walk_count_ = 0;
    indexer_.SampleCount = 0;
    Progress().Reset();
    // The walk does not know how much it will find: the bar creeps.
    Progress().SetTotalUnknown(true);
  } else {
    indexer_.WalkPhase = false;
    Progress().SetTotalUnknown(false);
    // Must be read before WorkUnits is set to zero below, where it starts counting the recheck's
    // own work. With 5242880 units from the walk the total is 5120; the cap keeps the cast to int
    // from overflowing.
    Progress().SetTotal(static_cast<int>(std::min<int64_t>(indexer_.WorkUnits / 1024, INT_MAX)));
  }
  indexer_.WorkUnits = 0;
  indexer_.ForgetFindData();
  restart_recheck_ = false;
  if (prefetch_) {
    prefetch_->Clear();
    prefetch_->SetStatRule(ListingStatRule());
  }
  // A full scan looks at every file item: they are read once, at its start,
  // and the engine is not searched for them.
  if (walk) current_folders_.clear();
  // Items loaded for the walk stay loaded through the recheck of the same full scan. A change scan
  // touches few items and looks them up in the engine, hence the presort below.
  if (walk && !changes_mode_)
    indexer_.LoadKnownItems();
  else if (changes_mode_)
    indexer_.DropKnownItems();
  if (!indexer_.KnownItemsLoaded()) indexer_.PresortLookupFields();
  if (changes_mode_) {
    // Has to precede PushChanges, which empties change_list_ in this phase; afterwards there would
    // be nothing left to say which marks to clear.
    if (!walk) ClearSeenForChanges();
    PushChanges();
  } else {
    // The rescan opens with the recheck phase, not with the walk, and EndScan closes it. Items
    // have to be marked seen in between.
    if (!walk)
      if (TDatabase* db = AllDb()) db->BeginSourceRescan(this, kFiles, 0);
    TScanRootsInput in;
    in.rules = &rules_;
    in.mounts = &mounts_;
    in.melvo_edition = IsMelvoEdition;
    in.can_use_change_list = CanUseChangeList();
    in.walk_phase = walk;
    in.desktop = env_.Desktop;
    in.documents = env_.Documents;
    in.network = network_.get();
    const int rb = evaluator_->Env().index_recycle_bin;
    in.walk_trash = rb == 2 || rb == 3 || rb == 5;
    PushRoots(*pending_, in);
    if (walk)
      for (const std::string& root : LocalScanRoots(rules_, mounts_, in.walk_trash))
        GetScanHost().WriteLogLine("Filescan: walking " + EscapeForLog(root));
  }
}

// Reached when the stack runs empty in the recheck phase. The database rescan is closed first,
// then the caches go.
void TFileScanner::EndScan() {
  if (TDatabase* db = AllDb()) db->EndSourceRescan(this, kFiles, 0);
  pending_->ResetPendingStack();
  prefetch_.reset();
  indexer_.DropKnownItems();
  // Swapping with an empty set frees the buckets as well; clear() would keep them allocated.
  std::unordered_set<uint64_t>().swap(current_folders_);
  // A change scan leaves gather_complete_ as it is, because it has not covered the whole tree.
  if (!changes_mode_) MarkGatheringComplete(scan_start_time_);
  FreeTypeNameCaches();
  Complete();
}

void TFileScanner::UpdateProgress() {
  // In the walk phase the position comes from walk_count_ in StepWalker, so nothing is set here.
  if (!indexer_.WalkPhase)
    Progress().SetPosition(static_cast<int>(std::min<int64_t>(indexer_.WorkUnits / 1024, INT_MAX)));
}

void TFileScanner::StepWalker() {
  // Takes at least one step and stops after the first that ends at 100 ms or later. A finished
  // walker is released so that the next idle call goes on with the pending stack.
  const uint64_t start = plat::TickMillis();
  while (walker_) {
    const bool more = walker_->Step();
    if (indexer_.WalkPhase) Progress().SetPosition(walk_count_);
    if (!more) {
      walker_.reset();
      break;
    }
    if (plat::TickMillis() - start >= 100) break;
  }
}

// One call does one slice, and the order of the tests is the order of precedence: a new scan, a
// restarted recheck, failed items, missing filters, text in progress, the walker, and last the
// pending entries.
void TFileScanner::OnScanIdle(bool& done) {
  (void)done;
  J8_ASSERT(IsScannerThread());
  // pending_ is null before the first scan and after OnScanComplete, so a further idle call starts
  // a new scan even without NewScan.
  if (NewScan || !pending_) {
    BeginScan();
    NewScan = false;
    return;
  }
  if (restart_recheck_) {
    BeginPhase(false);
    return;
  }
  if (!failed_items_.empty()) return;  // the loop re-adds them first
  IFileTextClient& text = GetFileTextClient();
  text.SwitchOwner(0);
  text.FlushText();
  // All other work is done but filters are still awaited. Returning here keeps the scan open
  // instead of letting TakeEntry end it.
  if (indexer_.WaitingForFilters && pending_->Count() == 0 && !walker_) {
    ShowViewerDownloadStatus();
    return;
  }
  // A destructor does the update so that each return below refreshes the progress, early ones
  // included.
  struct ProgressOnExit {
    TFileScanner* s;
    ~ProgressOnExit() { s->UpdateProgress(); }
  } progress{this};

  if (text.IsEnabled()) {
    if (text.IsBusy()) return;
    // A path the text client gave up or wants done again goes ahead of new entries. The abandoned
    // one has precedence over the redo path.
    std::string p = abandoned_path_;
    std::string redo = text.TakeRedoPath();
    if (p.empty()) p = redo;
    abandoned_path_.clear();
    if (!p.empty() && indexer_.IndexPath(p, -1, false) == kIndexRetryLater) return;
    // Asked again because indexing the path above may have given the client new work.
    if (text.IsBusy()) return;
  }
  if (walker_) {
    StepWalker();
    return;
  }

  // Entries are taken one after another for up to kEntrySliceMillis: a
  // slice per entry would spend more on the scanner loop's pass (the
  // conduit's sync, the window's notice, the engine's idle step) than on a
  // file whose name is all there is to index. A walker, a text on its way,
  // a failed item or anything to wait for ends the slice.
  const uint64_t start = plat::TickMillis();
  while (TakeEntry()) {
    if (walker_ || !failed_items_.empty() || indexer_.WaitingForFilters || restart_recheck_ ||
        (text.IsEnabled() && text.IsBusy()) || plat::TickMillis() - start >= kEntrySliceMillis)
      break;
  }
}

// Returns true when an entry was dealt with and the slice may go on. False ends the slice: a drive
// is still being tested, a path was dropped as unreachable, text is pending, the phase changed, or
// an entry was put back for later.
bool TFileScanner::TakeEntry() {
  IFileTextClient& text = GetFileTextClient();
  std::string path;
  int item = -1;
  bool recheck = false;
  // Peeks instead of popping, so a path whose drive is still under test stays on the stack until
  // the answer is there.
  if (pending_->PeekPath(path, item, recheck) && IsNetworkPath(path, mounts_)) {
    if (!network_) network_ = std::make_unique<TNetworkTestThread>();
    const uint8_t state = network_->GetDriveState(path);
    if (state == dsUnreachable || state == dsGivenUp) {
      pending_->PopPath(path, item, recheck);
      // In the recheck phase the items below an unreachable path are marked as if found, so its
      // absence does not leave them unseen.
      if (!indexer_.WalkPhase) MarkPathItemsSeen(path);
      return false;
    }
    if (state == dsToTest) return false;
  }
  // The recheck may not end while the client still works on a text, so the empty stack is not
  // popped yet.
  if (pending_->Count() == 0 && !indexer_.WalkPhase && text.IsEnabled() && text.IsAnyBusy()) return false;
  if (!pending_->PopPath(path, item, recheck)) {
    if (indexer_.WalkPhase)
      BeginPhase(false);
    else
      EndScan();
    return false;
  }
  uint8_t content = 0;
  bool recurse = false;
  if (IsFolderEntry(path)) {
    // A folder entry has two meanings. Without recheck its contents are listed by a new walker;
    // with recheck the folder's own item is brought up to date. Later entries wait, since
    // OnScanIdle steps a walker before it takes another entry.
    if (!recheck) {
      const bool index = evaluator_->EvaluateFolderRules(path, false, content, recurse);
      if (recurse) walker_ = std::make_unique<TDirectoryPusher>(path, index, *pending_, *this, &guard_);
    } else if (evaluator_->EvaluateFolderRules(path, false, content, recurse)) {
      // A folder looked up and not found is handed on as such (no second look-up).
      if (indexer_.NeedsReindex(path, "", nullptr, item) &&
          indexer_.IndexPath(path, item < 0 ? kItemNotIndexed : item, false) == kIndexRetryLater) {
        pending_->PushPath(path, item, true);
        return false;
      }
      if (item >= 0)
        if (TDatabase* db = AllDb()) db->MarkSeen(item);
    }
  } else if (indexer_.IndexPath(path, item, false) == kIndexRetryLater) {
    // Put back instead of dropped, so the file comes up again in a later call.
    pending_->PushPath(path, -1, false);
    return false;
  }
  return true;
}

// Resetting pending_ is what makes the next idle call begin a scan. The counts are taken before
// Abort, and clearing scan_active_ makes AddArchiveMember ignore members that arrive late.
void TFileScanner::OnScanComplete() {
  pending_.reset();
  walker_.reset();
  prefetch_.reset();
  indexer_.DropKnownItems();
  std::unordered_set<uint64_t>().swap(current_folders_);
  changes_mode_ = false;
  IFileTextClient& text = GetFileTextClient();
  int success = 0, fail = 0;
  text.TakeCounts(success, fail);
  if (success || fail)
    GetScanHost().WriteLogLine("FileScan: Content indexing success = " + std::to_string(success) +
                               ", fail = " + std::to_string(fail));
  text.Abort();
  scan_active_ = false;
}

// An erased index cannot be refilled from a list of changes. StopGathering clears
// gather_complete_, which forces the next scan to walk everything.
void TFileScanner::OnDatabaseErased() {
  indexer_.DropKnownItems();
  StopGathering();
}

void TFileScanner::OnWorkLost() {
  // The changes taken since the last commit went with the lost work: the
  // scan done again walks every tree.
  if (gather_complete_) GetScanHost().WriteLogLine("Filescan: indexed work was lost, next scan is a full scan");
  RestartGatheringIfActive();
}

// During the walk phase nothing is restarted, because the recheck phase is still to come.
void TFileScanner::StellentHasArrived() {
  indexer_.WaitingForFilters = false;
  GetState().SetMessage("");
  const uint8_t state = GetState().GetState();
  if (state == kStateScanning && !indexer_.WalkPhase) {
    // BeginPhase(false) derives the total from WorkUnits / 1024, so the old total is scaled back
    // up: 5120 becomes 5242880 and then 5120 again. The cast comes first, so the product cannot
    // overflow an int.
    indexer_.WorkUnits = static_cast<int64_t>(Progress().GetTotal()) * 1024;
    // Only a flag, which OnScanIdle acts on in its next call; replacing the stack here could pull
    // it from under a slice in progress.
    restart_recheck_ = true;
  } else if (state == kStatePaused) {
    Restart(true);
  }
}

void TFileScanner::ShowViewerDownloadStatus() {
  const TDateTime now = NowDateTime();
  if (now < next_status_time_) return;
  GetState().SetMessage(GetViewerDownloadStatus());
  // TDateTime counts days, so 0.333 / 86400 is a third of a second: the message is refreshed about
  // three times a second at most.
  next_status_time_ = now + 0.333 / 86400.0;
}

// --- The walker's host -------------------------------------------------------

bool TFileScanner::NeedsReindex(const std::string& folder, const std::string& name, const TFindData& data,
                                int& item_num) {
  // The number found is also handed back through item_num. A file without an item always needs
  // indexing. Its find data is remembered for files that go on to be indexed, not for current
  // ones.
  if (item_num < 0) item_num = indexer_.FindFileItemInFolder(folder, name);
  if (item_num >= 0 && !indexer_.NeedsReindex(folder, name, &data, item_num)) return false;
  indexer_.RememberFindData(folder + "/" + name, data);
  return true;
}

// Noted in the walk phase and used in the recheck phase of the same full scan. The key is the path
// without its trailing slash; the lookups drop the slash to match.
void TFileScanner::FoundFilesCurrent(const std::string& folder) {
  if (indexer_.WalkPhase && indexer_.KnownItemsLoaded())
    current_folders_.insert(std::hash<std::string>{}(folder));
}

bool TFileScanner::FilesFoundCurrent(const std::string& folder) {
  return !indexer_.WalkPhase && indexer_.KnownItemsLoaded() &&
         current_folders_.count(std::hash<std::string>{}(folder)) > 0;
}

int TFileScanner::FileItemOf(const std::string& folder, const std::string& name) {
  return indexer_.FindFileItemInFolder(folder, name);
}

void TFileScanner::WantListing(const std::string& folder) {
  uint8_t content = 0;
  bool recurse = false;
  // Called for the recurse answer alone: a folder the walk will not enter is not worth listing
  // ahead. Files in a folder already found current need no stat, which is what the second argument
  // of Want says.
  evaluator_->EvaluateFolderRules(folder, false, content, recurse);
  if (!recurse) return;
  if (!prefetch_) {
    prefetch_ = std::make_unique<TListingPrefetcher>();
    prefetch_->SetStatRule(ListingStatRule());
  }
  prefetch_->Want(folder, !FilesFoundCurrent(WithoutTrailingSlash(folder, TRootSlash::kDrop)));
}

TListingPrefetcher::TStatRule TFileScanner::ListingStatRule() const {
  // The folders found current stay as they are through a recheck phase; a
  // copy answers on the reading threads.
  if (indexer_.WalkPhase || !indexer_.KnownItemsLoaded()) return [](const std::string&) { return true; };
  // The captured pointer keeps this copy alive as long as the rule exists. Being const, it can be
  // read by several threads without a lock, even while current_folders_ is cleared.
  auto current = std::make_shared<const std::unordered_set<uint64_t>>(current_folders_);
  return [current](const std::string& folder) {
    return current->count(std::hash<std::string>{}(WithoutTrailingSlash(folder, TRootSlash::kDrop))) == 0;
  };
}

std::unique_ptr<TFolderListing> TFileScanner::TakeListing(const std::string& folder) {
  return prefetch_ ? prefetch_->Take(folder) : nullptr;
}

void TFileScanner::MarkSeen(int item_num) {
  if (TDatabase* db = AllDb()) db->MarkSeen(item_num);
}

bool TFileScanner::IsArchive(const std::string& path) {
  // The qualifier is needed: an unqualified call would find this member and recurse without end.
  return j8::IsArchive(path);
}

void TFileScanner::MarkPathItemsSeen(const std::string& path) {
  indexer_.MarkPathItemsSeen(path);
}

void TFileScanner::Log(const std::string& line) {
  GetScanHost().WriteLogLine(line);
}

// --- Gathering changes ---------------------------------------------------------

std::vector<std::string> TFileScanner::MonitorRoots() const {
  // Picks the smallest set of trees to watch from fixed mount points and indexed local roots. With
  // "/srv" and "/srv/data" as candidates just "/srv" is watched, since its monitor covers the
  // subtree.
  std::set<std::string> candidates;
  for (const std::string& root : mounts_.MountPoints(TMountKind::Fixed)) candidates.insert(root);
  for (int i = 0; i < rules_.Count(); ++i)
    if (KindAnswer(rules_.GetFileRootState(i)).index && !IsNetworkPath(rules_.GetPath(i), mounts_))
      candidates.insert(rules_.GetPath(i));
  // In sorted order a folder comes before the folders inside it.
  std::vector<std::string> roots;
  for (const std::string& c : candidates) {
    if (!IsExistingFolder(c)) continue;  // a mount of a single file
    bool covered = false;
    for (const std::string& r : roots) covered = covered || c == r || LiesInside(c, r);
    // A rejected candidate does not enter roots, so a folder inside it can still become a root of
    // its own.
    if (covered || evaluator_->IsInDataFolder(c)) continue;
    uint8_t content = 0;
    bool recurse = false;
    if (evaluator_->EvaluateFolderRules(c, false, content, recurse)) roots.push_back(c);
  }
  return roots;
}

std::function<bool(const std::string&)> TFileScanner::MakeWatchFilter() const {
  struct Filter {
    TFolderRules rules;
    std::unique_ptr<TFolderRuleEvaluator> evaluator;
    std::set<std::string> no_entry;
  };
  // Shared because std::function must be copyable while Filter holds a unique_ptr.
  auto f = std::make_shared<Filter>();
  f->rules = rules_;
  // Built on the filter's own copy of the rules. rules_ is reset at each refresh, and a monitor
  // may ask its filter at that very time.
  f->evaluator = std::make_unique<TFolderRuleEvaluator>(f->rules, evaluator_->Env());
  for (const TMountEntry& m : mounts_.Entries())
    if (m.kind != TMountKind::Fixed) f->no_entry.insert(m.mount_point);
  return [f](const std::string& folder) {
    if (f->no_entry.count(folder) || f->evaluator->IsInDataFolder(folder)) return false;
    uint8_t content = 0;
    bool recurse = false;
    return f->evaluator->EvaluateFolderRules(folder, false, content, recurse);
  };
}

size_t TFileScanner::WatchCount() const {
  size_t n = 0;
  for (const auto& m : monitors_) n += m->WatchCount();
  return n;
}

std::vector<TFileScanner::TMonitorPlan> TFileScanner::MonitorPlans() const {
  std::vector<TMonitorPlan> plans;
  for (const std::string& root : MonitorRoots()) plans.push_back({root, MakeWatchFilter()});
  return plans;
}

// Runs on a helper thread or through CreateMonitors, so it works on the plans alone. Failures are
// returned as log lines for TakeMonitors to write. One tree that cannot be watched does not stop
// the others.
TFileScanner::TMadeMonitors TFileScanner::MakeMonitors(std::vector<TMonitorPlan> plans) {
  TMadeMonitors made;
  for (TMonitorPlan& plan : plans) {
    auto monitor = std::make_unique<TSFDirMon>();
    try {
      monitor->SetWatchSubtree(true);
      monitor->SetFolderFilter(std::move(plan.filter));
      monitor->SetOnChanges(WakeScannerThread);  // drained at the next pass, not a second later
      monitor->SetDirectory(plan.root);
      // An empty Directory means the root was not accepted; throwing sends it down the same path
      // as every other failure.
      if (monitor->Directory().empty()) throw EDirMonError("no such folder");
      // Activated last, when filter and callback are in place, so no notice gets past them.
      monitor->SetActive(true);
      made.monitors.push_back(std::move(monitor));
    } catch (const std::exception& e) {
      made.failures.push_back("Filescan: cannot watch " + EscapeForLog(plan.root) + ": " + e.what());
    }
  }
  return made;
}

void TFileScanner::TakeMonitors(TMadeMonitors made) {
  // A tree whose monitor failed is covered by full scans only.
  monitors_complete_ = made.failures.empty();
  for (const std::string& line : made.failures) GetScanHost().WriteLogLine(line);
  for (auto& m : made.monitors) monitors_.push_back(std::move(m));
  monitors_created_ = true;
}

void TFileScanner::CreateMonitors() { TakeMonitors(MakeMonitors(MonitorPlans())); }

// Clearing monitors_created_ makes the next BeginScan or StartGathering build a new set.
void TFileScanner::FreeMonitors() {
  for (auto& m : monitors_) {
    try {
      m->SetActive(false);
    } catch (const std::exception&) {
      // Stopping never matters at this point.
    }
  }
  monitors_.clear();
  monitors_created_ = false;
}

// The list can stand in for a walk only if a full scan was completed under unbroken gathering,
// every tree got its monitor, and no monitor has lost notices since.
bool TFileScanner::CanUseChangeList() const {
  if (GetOSPlatformId() != 2 || !gather_complete_ || !monitors_complete_) return false;
  for (const auto& m : monitors_)
    if (m->ChangesMayBeMissed()) return false;
  return true;
}

TDateTime TFileScanner::StartGathering() {
  if (!monitors_created_) CreateMonitors();
  // The full scan that follows covers whatever was missed before.
  for (auto& m : monitors_) m->ClearMissedChanges();
  const TDateTime now = NowDateTime();
  gathering_ = true;
  gather_start_ = now;
  // From here on the list alone is not enough, until a full scan that began no earlier than this
  // moment has ended.
  gather_complete_ = false;
  return now;
}

void TFileScanner::StopGathering() {
  gathering_ = false;
  gather_start_ = 0;
  gather_complete_ = false;
  g_changes_waiting = false;
}

void TFileScanner::MarkGatheringComplete(TDateTime scan_start) {
  // If gathering restarted during the scan, gather_start_ is later than scan_start and the scan
  // does not count. Scan at 10:00, notices lost at 10:05: 10:05 <= 10:00 fails, so the next scan
  // is full again.
  if (gathering_ && gather_start_ <= scan_start) gather_complete_ = true;
}

void TFileScanner::RestartGatheringIfActive() {
  if (gathering_) StartGathering();
}

void TFileScanner::DrainMonitors() {
  bool lost = false;
  for (auto& m : monitors_) {
    if (m->ChangesMayBeMissed()) lost = true;
    const std::string dir = m->Directory();
    // The list is emptied before the lock is released, so each notice is taken once. The catch
    // block does the same, or an exception would leave the monitor locked.
    TSFWordList& changes = m->LockChanges();
    try {
      for (int32_t i = 0; i < changes.GetCount(); ++i) {
        const std::string name = changes.GetWord(i);
        const uint32_t action = changes.GetData(i);
        // Action 0 with an empty name stands for notices that were lost, not for a path.
        if (action == 0 && name.empty()) {
          lost = true;
          continue;
        }
        QueueChange(dir + name, action == 2 || action == 4);
      }
    } catch (...) {
      changes.Clear();
      m->UnlockChanges();
      throw;
    }
    changes.Clear();
    m->UnlockChanges();
  }
  if (lost && gathering_) {
    // A gap in the notices: only a full scan can be trusted next.
    if (gather_complete_)
      GetScanHost().WriteLogLine("Filescan: Dirmon missed changes, next scan is a full scan");
    // StartGathering also clears the monitors' missed flags, so one gap is not reported again at
    // the next drain.
    RestartGatheringIfActive();
  }
  UpdateChangesWaiting();
}

void TFileScanner::QueueChange(const std::string& path, bool is_delete) {
  if (!g_desktop_present || !gathering_) return;
  // The 2 leaves room for the slash added below and the closing null: with a PATH_MAX of 4096 the
  // longest path accepted has 4094 bytes.
  if (!IsValidUtf8(path) || path.size() + 2 > PATH_MAX) {
    GetScanHost().WriteLogLine("Filescan: ignored a change of an unusable path: " +
                               EscapeForLog(path.substr(0, 200)));
    return;
  }
  std::string p = path;
  // A folder that was deleted can no longer be recognised and stays without a slash;
  // ClearSeenForChanges allows for that.
  if (!IsFolderEntry(p) && IsExistingFolder(p)) p += '/';
  if (IsIgnoredChange(p)) return;
  int32_t index = 0;
  // Deletions are checked against the list alone. Other changes stop first at seen_changes_, so a
  // file written over and over is not looked up in the list each time.
  if (is_delete) {
    if (change_list_.Find(p.c_str(), index)) return;
  } else {
    if (seen_changes_.Find(p.c_str(), index)) return;
    seen_changes_.Add(p.c_str());
    if (change_list_.Find(p.c_str(), index)) return;
  }
  if (change_list_.GetCount() < kMaxChangeListEntries) {
    change_list_.Add(p.c_str());
    return;
  }
  // A list with gaps is worthless, so it is emptied and gathering stops. That makes the next scan
  // a full one, and its StartGathering turns gathering on again.
  change_list_.Clear();
  StopGathering();
  GetScanHost().WriteLogLine("Filescan: Stopped Dirmon Gathering");
}

bool TFileScanner::IsIgnoredChange(const std::string& path) {
  if (evaluator_->IsInDataFolder(path)) return true;
  uint8_t content = 0;
  bool recurse = false;
  if (!evaluator_->EvaluateFolderRules(path, true, content, recurse)) return true;
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the name. A folder
  // path ends in "/" and yields an empty name, which matches neither file.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  return plat::SameTextAscii(name, "ntuser.dat") || plat::SameTextAscii(name, "ntuser.dat.log");
}

void TFileScanner::ClearSeenChanges() {
  seen_changes_.Clear();
  // Memory is given back only above 1 MiB: with blocks of 65536 bytes, 16 are kept and 17 lead to
  // a trim. The cast avoids overflow in the product.
  if (static_cast<int64_t>(seen_changes_.GetBulkCount()) * seen_changes_.GetBulkSize() > 1048576)
    seen_changes_.TrimBulk(0);
}

std::vector<std::string> TFileScanner::ChangeListEntries() const {
  std::vector<std::string> out;
  for (int32_t i = 0; i < change_list_.GetCount(); ++i) out.push_back(change_list_.GetWord(i));
  return out;
}

// Runs in both phases of a change scan. The list survives the walk phase so that the recheck can
// push the same paths, together with any queued meanwhile, and is emptied then.
void TFileScanner::PushChanges() {
  // Entries inside a listed folder are covered by that folder's walk.
  std::string folder;
  // After a deletion the next entry has moved to position i, so i stays. "/a/", "/a/b", "/a/c/",
  // "/d" shrinks to "/a/", "/d".
  for (int32_t i = 0; i < change_list_.GetCount();) {
    const std::string entry = change_list_.GetWord(i);
    if (!folder.empty() && LiesInside(entry, folder)) {
      change_list_.Delete(i);
      continue;
    }
    if (IsFolderEntry(entry)) folder = entry;
    ++i;
  }
  for (int32_t i = change_list_.GetCount() - 1; i >= 0; --i) {
    const std::string entry = change_list_.GetWord(i);
    // A folder goes in twice: once to have its contents walked and once, with recheck set, for its
    // own item. For a path without a slash TakeEntry does not look at the recheck flag.
    if (IsFolderEntry(entry)) pending_->PushPath(entry, -1, false);
    pending_->PushPath(entry, -1, true);
  }
  if (!indexer_.WalkPhase) {
    change_list_.Clear();
    // What was queued is taken: a later notice of the same path is a new
    // change and is queued again.
    seen_changes_.Clear();
    UpdateChangesWaiting();
  }
}

void TFileScanner::ClearSeenForChanges() {
  TDatabase* db = AllDb();
  if (!db) return;
  // Everything counts as seen first, so items the change scan never visits are left alone. Marks
  // are then cleared just below changed folders and vanished paths. The set removes items reached
  // through more than one entry.
  db->MarkAllSeen();
  std::set<int32_t> items;
  for (int32_t i = 0; i < change_list_.GetCount(); ++i) {
    const std::string entry = change_list_.GetWord(i);
    std::string below;
    if (IsFolderEntry(entry))
      below = entry;
    else if (!Exists(entry))
      below = entry + "/";  // perhaps a folder that went: its items go too
    if (below.empty()) continue;
    for (int32_t item : indexer_.ItemsBelow(below)) items.insert(item);
  }
  const std::vector<int32_t> list(items.begin(), items.end());
  db->ClearSeenBits(this, &list);
}

// --- Text extraction callbacks -------------------------------------------------

void TFileScanner::OnContentError(int item_num, int error_code) {
  // An item is queued once however often it fails, and a negative number is only logged.
  // RetryFailedContentItem handles the queue, and OnScanIdle does no work of its own until it is
  // empty.
  if (item_num >= 0 && std::find(failed_items_.begin(), failed_items_.end(), item_num) == failed_items_.end())
    failed_items_.push_back(item_num);
  GetScanHost().WriteLogLine(ContentErrorLine("Filescan: ", error_code));
}

void TFileScanner::RetryFailedContentItem() {
  if (failed_items_.empty()) return;
  TDatabase* db = AllDb();
  if (!db) return;
  plat::ComPtr<IJ8OneUse> token;
  if (!db->CanModifyIndex(token)) return;
  while (!failed_items_.empty()) {
    // The item leaves the queue only after success, so one that cannot be stored now stays in
    // front for a later pass.
    if (!ReAddFailedItem(*db, token.Get(), failed_items_.front())) return;
    failed_items_.pop_front();
  }
}

// Adds a failed item again, skipped and without text, in place of the old
// one; false when the index keeps nothing now (tried on a later pass).
bool TFileScanner::ReAddFailedItem(TDatabase& db, IJ8OneUse* token, int old) {
  if (db.IsRemovedOrInvalid(old)) return true;  // gone meanwhile: nothing to mark
  TFileRecord& r = indexer_.FileRecord;
  r.Clear();
  const std::string type = db.GetFieldString(kFieldType, old);
  const std::string head = "File (";
  // Takes out what stands between "File (" and the closing bracket: "File (PDF document)" has 19
  // characters, so 12 are copied from position 6, giving "PDF document". Anything shorter than 7
  // characters gives an empty type.
  r.TypeText = type.size() >= head.size() + 1 ? type.substr(head.size(), type.size() - head.size() - 1) : "";
  double date = 0;
  // A date that cannot be parsed, or is zero, is replaced by the current time.
  r.Date = TryStrToFloat(db.GetFieldString(kFieldDate, old), date) ? date : NowDateTime();
  try {
    r.Size = std::stoll(db.GetFieldString(kFieldSize, old));
  } catch (const std::exception&) {
    r.Size = 0;
  }
  r.Path = db.GetFieldString(kFieldPath, old);
  r.Name = db.GetFieldString(kFieldName, old);
  try {
    // A missing or unreadable uid is computed again from path and name, as for a new item.
    r.Uid = static_cast<uint32_t>(std::stoull(db.GetFieldString(kFieldUid, old)));
  } catch (const std::exception&) {
    r.Uid = MakeFileUid(r.Path, r.Name);
  }
  std::string flags = db.GetFieldString(kFieldFlags, old);
  while (flags.size() < 3) flags += '0';
  // A stored "01" is padded to "010" and becomes "100". The third flag keeps its value.
  flags[1] = '0';
  flags[0] = '1';
  r.Flags = flags;
  r.HasContent = false;
  r.ContentStat = kContentFailed;
  // The new item is added before the old one is removed, so a refused add leaves the old entry in
  // the index and the caller can try again.
  if (db.AddToIndex(token, r, false) != iarKeptAll) return false;
  indexer_.NoteItemAdded(db.GetLastItemNum(), r);
  db.RemoveFromIndex(token, old);
  return true;
}

// False tells the caller that the member was not fully stored. True with item -1 means there was
// nothing to store: no scan is active, or the name ends in a slash and is a folder.
bool TFileScanner::AddArchiveMember(const std::string& member_path, int64_t size, bool indexable,
                                    int& item_num, TDateTime date) {
  const size_t slash = member_path.rfind('/');
  if (!scan_active_ || slash == std::string::npos || slash + 1 == member_path.size()) {
    item_num = -1;
    return true;
  }
  TDatabase* db = AllDb();
  plat::ComPtr<IJ8OneUse> token;
  if (!db || !db->CanModifyIndex(token)) return false;
  TFileRecord& r = indexer_.FileRecord;
  // "/a/x.zip/docs/r.txt" is stored with path "/a/x.zip/docs/" and name "r.txt", so the archive
  // looks like a folder.
  r.Path = member_path.substr(0, slash + 1);
  r.Name = member_path.substr(slash + 1);
  r.Uid = MakeFileUid(r.Path, r.Name);
  r.Flags = indexable ? "010" : "000";
  r.HasContent = true;
  r.Size = size;
  r.Date = date;
  r.TypeText = GetFileTypeName(member_path, false);
  const J8IndexAddResult result = db->AddToIndex(token.Get(), r, true);
  item_num = db->GetLastItemNum();
  // A partly kept item has a number too and must be made known to the indexer, although the caller
  // is told false.
  if (result != iarKeptNone) indexer_.NoteItemAdded(item_num, r);
  return result == iarKeptAll;
}

void TFileScanner::SetAbandonedPath(int item_num, const std::string& path) {
  (void)item_num;
  // Just remembered here; OnScanIdle indexes it in a later pass. A second path arriving before
  // that replaces the first.
  abandoned_path_ = path;
}

// The monitors must be freed before gathering restarts, because StartGathering makes new ones only
// when none are marked as created. If gathering is off, the next full scan makes them.
void TFileScanner::RulesChangedEvent() {
  RefreshRules();
  // The watched trees follow the rules: the monitors are made anew.
  FreeMonitors();
  RestartGatheringIfActive();
}

void TFileScanner::FiltersInstalledEvent() {
  // Clears gather_complete_, so the next scan visits all files and not just the changed ones.
  RestartGatheringIfActive();
  if (TScannerManager* manager = TScannerManager::Get()) manager->NotifyFiltersArrived();
}

// --- Creation ----------------------------------------------------------------

void CreateFileScanner(TFileScanEnv env) {
  new TFileScanner(std::move(env));  // owned by the scanner thread, which destroys every scanner
  TSTimer* timer = ScannerTimers().AddTimer(true, 5000);
  // The scanner is looked up at each tick instead of being captured, since the timer may outlive
  // it. Clearing the seen list lets further changes of the same paths be considered again.
  timer->SetOnTimer([](TSTimer&) {
    if (TFileScanner* s = TFileScanner::Get()) s->ClearSeenChanges();
  });
}

void InstallFileScannerSeams() {
  // The settings store is read on this thread only: the values the scanner
  // thread needs are read now and kept.
  LoadIndexAsTextList();
  GetUseStellant();
  // The hooks installed here find the scanner when they are called, so they do nothing before it
  // is created or after it is destroyed.
  TConnectorSeams& seams = ConnectorSeams();
  seams.CreateFileScanner = [] { CreateFileScanner(); };
  seams.DrainMonitors = [] {
    if (TFileScanner* s = TFileScanner::Get()) s->DrainMonitors();
  };
  seams.FinishFailedContentItem = [] {
    if (TFileScanner* s = TFileScanner::Get()) s->RetryFailedContentItem();
  };
  SetFolderRulesChangedHandler([] {
    if (TFileScanner* s = TFileScanner::Get()) s->RulesChangedEvent();
  });
}

}  // namespace j8
