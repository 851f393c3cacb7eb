/*
 * Changes the list of data files on the calling thread and passes the consequences to the scanner
 * thread as queued events. A new file must open as a store before it is saved; then the Outlook
 * scanners are restarted. A removed file leaves the list first, then its items leave the index.
 * Both queued jobs look the scanners up when they run, and the thread is woken after each is
 * queued.
 */
#include "outlook/pst_options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "outlook/outlook_email.h"
#include "outlook/outlook_pim.h"
#include "outlook/pst_files.h"
#include "scan/conduit.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/message_wrappers.h"
#include "services/scan_log.h"

namespace j8 {

namespace {

std::function<std::string(const std::string&)> g_text;
std::function<void()> g_list_changed;

void ListChanged() {
  if (g_list_changed) g_list_changed();
}

// "%s" of a text replaced by the argument.
std::string Format(const std::string& text, const std::string& arg) {
  // Only the first "%s" is replaced. A text without one comes back as it is, so with no language
  // text installed the path is missing from the message.
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.substr(0, at) + arg + text.substr(at + 2);
}

void Warn(const std::string& text) { MessageDlgOrLog(text, TMsgDlgType::mtWarning, mbOK, 0, mrOk, true); }

// Pairs of database and source. ALL_DB stands twice because mail (1) and contacts (6) share it.
constexpr std::pair<int, int> kScanners[] = {{ALL_DB, 1}, {ALL_DB, 6}, {7, 1}, {8, 1}, {9, 1}, {10, 1}};

// The two scanner classes have no common way to their helper, so each is tried. The scanner keeps
// ownership; any other kind of scanner answers null and is passed over.
TOutlookScanHelper* CompanionOf(TScanner* s) {
  if (auto* e = dynamic_cast<TOutlookEmailScanner*>(s)) return e->Companion.get();
  if (auto* p = dynamic_cast<TOutlookScanner*>(s)) return p->Companion.get();
  return nullptr;
}

}  // namespace

void SetOutlookLanguageText(std::function<std::string(const std::string&)> text) { g_text = std::move(text); }

void SetPstListChangedHandler(std::function<void()> handler) { g_list_changed = std::move(handler); }

std::string Translate(const std::string& key) { return g_text ? g_text(key) : std::string(); }

void RestartOutlookScanners() {
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([] {
    if (TScannerManager* m = TScannerManager::Get())
      for (auto [db, source] : kScanners)
        if (TScanner* s = m->LocateScanner(db, source); s && CompanionOf(s))
          // A completed scanner starts again: the new file is read now.
          s->Restart(s->GetState().GetState() == kStatePaused);
  }));
  WakeScannerThread();
}

bool AddPSTFileForScanning(const std::string& path) {
  LogEmailScan(std::string(50, '*'), 1);
  LogEmailScan("Adding PST file for scanning", 1);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    Warn(Format(Translate("IDS_1105"), path) + "\n" + Translate("IDS_1106"));
    return false;
  }
  std::vector<std::string> list = LoadPSTFileList().value_or(std::vector<std::string>{});
  list.erase(std::remove(list.begin(), list.end(), std::string()), list.end());
  // Compared without case, as SortUnique does; a second spelling would otherwise be accepted here
  // and vanish at the next load.
  const bool listed = std::any_of(list.begin(), list.end(),
                                  [&](const std::string& p) { return LowerAscii(p) == LowerAscii(path); });
  if (listed) {
    Warn(Format(Translate("IDS_1107"), path));
    LogEmailScan(path + " has already been added.", 1);
    return false;
  }
  std::shared_ptr<mapi::IMapiSession> session;
  std::string why;
  // Nothing is saved until the store has opened. With the cache on, the session is kept, so the
  // scan need not open an unchanged file again.
  if (mapi::Failed(OpenPstStoreSession(path, session, why))) {
    LogEmailScan("Failed to setup PST profile: " + path + ": " + why, 1);
    Warn(Format(Translate("IDS_PST_UNREADABLE"), path) + "\n" + why);
    return false;
  }
  list.push_back(path);
  SavePSTFileList(list);
  LoadPSTFileList();  // sorted, as the scanner thread sees it
  LogEmailScan("Finished Adding PST file for scanning", 1);
  LogEmailScan(std::string(50, '*'), 1);
  RestartOutlookScanners();
  ListChanged();
  return true;
}

bool RemovePSTFileFromList(const std::string& path) {
  LogEmailScan(std::string(50, '*'), 1);
  LogEmailScan("Removing PST file for scanning", 1);
  const auto list = LoadPSTFileList();
  // This match is exact, so a spelling that differs in case is reported as not found, although
  // RemovePSTFile would accept it.
  if (!list || std::find(list->begin(), list->end(), path) == list->end()) {
    LogEmailScan("PST Profile \"" + MakePSTProfileName(path) + "\" not found", 1);
    return false;
  }
  RemovePSTFile(path);
  DropPstSession(path);
  // Its items leave the index, on the scanner thread that owns it.
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([path] {
    // The event holds its own copy of the path, as it can run after this function has returned.
    if (TScannerManager* m = TScannerManager::Get())
      for (auto [db, source] : kScanners)
        if (TScanner* s = m->LocateScanner(db, source))
          if (TOutlookScanHelper* c = CompanionOf(s)) {
            // The name is made from the path, since GetProfilePSTFile no longer finds a file taken
            // off the list.
            c->RemoveExcludedProfile(MakePSTProfileName(path), path);
            // An empty stamp equals that of no readable file.
            WriteStoreScanStamp(db, source, path, "");
          }
  }));
  WakeScannerThread();
  LogEmailScan("Finished Removing PST file for scanning", 1);
  LogEmailScan(std::string(50, '*'), 1);
  ListChanged();
  return true;
}

}  // namespace j8
