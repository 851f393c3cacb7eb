#pragma once
// The start-up set-up of the scanners (queued once by the main window's
// creation, run on the scanner thread): the file scanner leads the
// scheduling order, the indexes that must be rebuilt are erased and their
// scans started, the e-mail clients that are not there are completed, and
// the version marks in the registry say which indexes were built by which
// version.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

struct TSetupScannersStruct {
  bool isAppointmentsTabEnabled = false;
  bool isJournalTabEnabled = false;
  bool isNotesTabEnabled = false;
  bool isTasksTabEnabled = false;
  bool firstTimeInstall = false;
  bool shouldRescanFiles = false;
  bool shouldRescanEmail = false;
  bool shouldRescanAttachments = false;
  bool shouldRescanContacts = false;
  bool shouldRescanAppointments = false;
  bool shouldRescanTasks = false;
  bool shouldRescanFavorites = false;
  bool shouldRescanHistory = false;
  bool showRescanMessage = false;
  bool removeSomeAutoScans = false;
  // 0 no, 1 start the file scan, 2 erase and rescan the files.
  uint8_t forceScanFiles = 0;
  // The mail sources 1 to 5: whether that client was found.
  bool EmailClients[5] = {false, false, false, false, false};
  // Start the scans of the clients that were found (the mail files may have
  // changed while the program was not running).
  bool startFoundEmailClients = false;
  std::vector<int> TablesToErase;
};

// What the set-up needs of the databases and the window; the program's
// defaults use the item databases, tests replace them.
struct TScanSetupEnv {
  std::function<bool(int db_id)> IsEmpty;
  std::function<void(int db_id, const std::string& reason)> Erase;
  // The rescan message, on the user-interface thread.
  std::function<void()> ShowRescanMessage;
  // Whether the mail client that reads notes and journal is installed.
  std::function<bool()> IsOutlookInstalled;
};
TScanSetupEnv& ScanSetupEnv();

// Scanner thread.
void SetupScanners(const TSetupScannersStruct& s);

// User-interface thread: "Some of your indexes must be rebuilt." and "They
// have been cleared and indexing has restarted." in one information box.
void ShowRescanMessage();

// The registry's version marks.
bool IsUIResetNeeded();
bool IsRescanNeeded(int tab_id);
void SetScannedAtCurrentVersion(int tab_id);

// The set-up request of this start, from the settings and the version marks
// (the [General] flags it reads are updated as it reads them).
TSetupScannersStruct MakeSetupScannersStruct(const std::vector<bool>& email_clients_found);

}  // namespace j8
