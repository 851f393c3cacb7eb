#pragma once
// The Lotus Notes scan machinery shared by the four Lotus kinds (mail,
// contacts, calendar entries, to-dos): TLotusScanHelper holds the chosen
// Notes databases, runs the list builder to list the wanted notes, then
// processes the list a few notes per idle slice, turning each new note into
// an index item through its kind and marking the items of known notes seen,
// so that the scanner's rescan removes the items of notes that are gone. A
// database whose data did not change since its last complete scan is not
// walked: its items are kept as they are.
//
// TLotusScanner is the progress scanner of the contacts, calendar and to-do
// kinds; the mail kind's TLotusEmailScanner is an e-mail scanner (source 5)
// that forwards the same way (lotus_kinds.h).
//
// Threads: Step and the scanner operations on the scanner thread; the
// selection (BuildSelectionNodes, the database list edits) on the
// user-interface thread, with a builder and database list of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "lotus/lotus_list_builder.h"
#include "lotus/notes_api.h"
#include "scan/folder_selection.h"
#include "scan/progress_scanner.h"

namespace j8 {

class TLotusMapping;
class TLotusNoteReader;

// The client name of a scanner index 1..11 ("Outlook" ... "Files").
std::string LotusClientName(int scanner_index);

// The settings section of a kind's database list: "General" + settings name
// + "DBOptions".
std::string LotusDatabaseListSection(int db_id, int scanner_index);

// The text between the first "::" and the last "\" of an entry; "($Inbox)"
// becomes "Inbox".
std::string EntryViewName(const std::string& entry);

// One node of the folder-selection tree: a database or one of its views.
struct TLotusSelectionNode {
  int Level = 0;
  std::string Key;   // database key, or database key + "::" + view
  std::string Text;  // file name without extension, or the view's last part
  int State = 2;     // 1 excluded, 2 included
};

// The selection tree's nodes for `databases` (the chosen list; when empty
// it is filled as the scan would) and their views that `view_filter`
// accepts, excluded keys marked 1, in tree order; false when Notes cannot be
// used or the listing did not finish within 10 seconds. User-interface
// thread.
bool BuildLotusSelectionNodes(const std::function<bool(const std::string&)>& view_filter,
                              const std::vector<std::string>& databases, const std::vector<std::string>& excluded,
                              std::vector<TLotusSelectionNode>& nodes);
// Adds the nodes to the tree, each below the last node of the level above.
void AddLotusSelectionNodes(const std::vector<TLotusSelectionNode>& nodes, IFolderSelection& form);

enum class TLotusState { WaitForPreviousScanToTerminate, StartBuilderThread, WaitForBuilderToFinish,
                         ProcessList, ProcessAttachment, Idle };
const char* LotusStateName(TLotusState state);

class TLotusScanHelper {
 public:
  explicit TLotusScanHelper(TProgressScanner& scanner);
  virtual ~TLotusScanHelper();
  TLotusScanHelper(const TLotusScanHelper&) = delete;
  TLotusScanHelper& operator=(const TLotusScanHelper&) = delete;

  // The kind's item key for the current entry (ItemKey, SourceId).
  virtual void MakeItemKey() = 0;
  virtual bool MarkItemSeen(int item_num);
  // 1 done, 2 retry this note later, 3 done but wait for the attachment queue.
  virtual int IndexNote(TLotusNoteReader& note) = 0;

  // Closes the Notes database; the list and mapping go with it.
  void Close();
  bool InitNotes();
  bool IsAvailable();

  // The chosen databases: the conduit's list, or every "*.nsf" of the data
  // folder's Subfolder when the list is empty and not chosen empty.
  void LoadDatabaseList();
  // The conduit's list, or every database of the data folder's Subfolder.
  std::vector<std::string> ListDatabases();
  // User-interface thread: writes `databases` into the kind's section.
  void SaveDatabaseList(const std::vector<std::string>& databases);
  std::string FindDatabaseByKey(const std::string& key) const;
  bool ParseEntry(const std::string& entry);

  // One slice of the scan.
  void Step(bool first_slice);
  TLotusState State() const { return state_; }

  // User-interface thread: fills the folder-selection tree with the chosen
  // databases and their wanted views, ticked unless excluded, and writes the
  // mapping template of each database that has none.
  void FillSelection(IFolderSelection& form);

  // Set by the kind.
  int TabId = 2;
  int DbId = 100;
  int ScannerIndex = 5;
  std::function<void(const std::string&, int)> Log;
  int PathField = 20;
  int KeyField = 59;
  std::string Subfolder;
  std::function<bool(const std::string& view)> ViewFilter;

  // The entry being processed.
  std::string CurrentEntry, CurrentPath, CurrentKey, CurrentView, CurrentUnid, ItemKey;
  uint32_t CurrentNoteId = 0, CurrentDataWord = 0;
  int32_t SourceId = 0;

  TProgressScanner& Scanner;

 private:
  int ProcessEntry();
  void Stamp();
  // The choice of views of one database, as a number kept with its stamp.
  int32_t SkipStamp(const std::string& key) const;
  void NotResponding();
  bool ChangeTest(const std::string& path, const std::string& key, TDateTime modified);
  void MarkDatabaseItems(const std::string& path);
  void SetState(TLotusState state);

  std::unique_ptr<TLotusListBuilder> builder_;
  TLotusEntries entries_;
  std::vector<std::string> databases_;
  std::vector<std::string> skip_;
  bool databases_loaded_ = false;
  TLotusState state_ = TLotusState::StartBuilderThread;
  size_t entry_index_ = 0;
  int wait_counter_ = 0;
  std::unique_ptr<INotesDatabase> db_;
  std::string opened_path_;
  std::unique_ptr<TLotusMapping> mapping_;
};

class TLotusScanner : public TProgressScanner {
 public:
  TLotusScanner(int db_id, int source, int source_field, std::string source_name, std::string name,
                std::string key);
  ~TLotusScanner() override;

  void FillFolderSelection(IFolderSelection& form) override;
  void OnScanStart() override;
  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  void EndRescan() override;

  std::unique_ptr<TLotusScanHelper> Helper;
};

}  // namespace j8
