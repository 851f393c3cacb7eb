#pragma once
// What the scanner thread and the conduit need of parts built later: the mail
// and PIM connectors (their scanner creators and settings answers), the file
// scanner, the history scanner and the text-extraction client. Each hook is
// empty until its part installs it; an empty creator creates nothing, an empty
// answer gives the neutral value named. Install the hooks before the scanner
// thread starts; they are called on the scanner thread (creators, per-pass
// steps) or the UI thread (settings answers).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace j8 {

class IScannerVarConduit;

// Creates one or more scanners on the scanner thread; each registers itself.
using ScannerCreator = std::function<void()>;

struct TConnectorSeams {
  // Scanner creators, in the order the scanner thread calls them.
  ScannerCreator CreateFileScanner;
  ScannerCreator CreateOutlookEmailScanner;
  ScannerCreator CreateOEEmailScanner;
  ScannerCreator CreateEudoraEmailScanner;
  ScannerCreator CreateNetscapeEmailScanner;
  ScannerCreator CreateLotusEmailScanner;
  ScannerCreator CreateHistoryScanner;
  ScannerCreator CreateOutlookContactsScanner;
  ScannerCreator CreateLotusContactsScanner;
  // The calendar, task, note and journal creators (called when their tab is on).
  ScannerCreator CreateCalendarScanners;
  ScannerCreator CreateJournalScanners;
  ScannerCreator CreateNoteScanners;
  ScannerCreator CreateTaskScanners;
  // Extra scanners of later parts (table tabs), created after all others.
  ScannerCreator CreateMoreScanners;

  // Per loop pass on the scanner thread: the file scanner takes its monitors'
  // changes, then the file scanner and the attachment indexer finish an item
  // whose text extraction failed.
  std::function<void()> DrainMonitors;
  std::function<void()> FinishFailedContentItem;
  std::function<void()> FinishFailedAttachmentText;

  // The text-extraction client: busy with a request, and its two message
  // handlers (copy-data replies above 128 with the sending process's id as
  // `wparam`, and WM_USER + 1000); and whether it holds new requests while a
  // commit is due.
  std::function<bool()> TextAccessIsBusy;
  std::function<intptr_t(uintptr_t wparam, uint32_t code, const std::string& data,
                         const std::shared_ptr<void>& payload)>
      TextAccessOnCopyData;
  std::function<void(uintptr_t wparam, intptr_t lparam)> TextAccessOnMessage;
  // A process (its id) refused a request sent without waiting.
  std::function<void(uintptr_t pid, int answer)> TextAccessOnAnswer;
  std::function<void(bool hold)> TextAccessHoldNewRequests;

  // UI thread answers of the connectors for the settings (false / empty).
  std::function<bool()> HasSelectedEmailPublicFolders;
  std::function<bool()> HasSelectedContactPublicFolders;
  std::function<std::string()> GetEudoraFolder;
  // Loads the content-extension list and the folder rules into the conduit.
  std::function<void(IScannerVarConduit&)> EnsureContentSettingsLoaded;
};

// Adds a creator to a seam that several connectors fill (the calendar and
// task scanners): the creators run in the order they were added.
void ChainScannerCreator(ScannerCreator& seam, ScannerCreator creator);

// The hooks in force (one set for the process).
TConnectorSeams& ConnectorSeams();

// "General" + settings name + "PublicFolderOptions".
std::string GetPublicFolderOptionsSection(int db_id, int source);

// The text-extraction client is busy (false when none is installed).
bool TextAccessIsBusy();
// Tells the text-extraction client to take no new request while `hold`.
void TextAccessHoldNewRequests(bool hold);

// The three plain progress scanners of the Outlook Express, Eudora and
// Mozilla contacts (database 100, sources 7 to 9); scanner thread.
void CreateContactScanners();

}  // namespace j8
