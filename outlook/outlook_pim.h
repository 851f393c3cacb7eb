#pragma once
// The personal-information kinds of the Outlook data files: contacts (and
// distribution lists) of the combined database (source 6), calendar items
// (database 7), tasks (10), notes (8) and journal entries (9). Each kind is
// one reader over the shared folder reader, one scanner with its companion;
// the kinds differ in the folder class and message class they read, the
// fields of their database and the mapping of their properties.
//
// Thread: the scanner thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outlook/outlook_core.h"

namespace j8 {

enum class TPimKind { Contacts, Calendar, Tasks, Notes, Journal };

// The parameters of one kind.
struct TPimKindInfo {
  TPimKind Kind;
  const char* FolderClass;
  std::vector<const char*> MessageClasses;  // prefixes
  int DbId, TabId, SourceIndex;
  TLogProc Log;
  int ProfileField, StoreIdField, UidField, FolderField;
  const char* SourceName;
  int SourceField, ClientField, EidField, FidField, ModTimeField, SrcIdField;
  std::vector<const char*> SkippedFolders;
  size_t BodyLimit;
};
const TPimKindInfo& PimKindInfo(TPimKind kind);

class TIncrementalOutlookPim : public TIncrementalOutlook {
 public:
  TIncrementalOutlookPim(TPimKind kind, TProgressScanner* scanner);
  void SetupKind() override;
  bool IsFolderOfKind(const mapi::TPropValue& container_class, bool at_root, bool def) override;
  bool IsSkippedDefaultFolder(const TMapiFolder& folder) override;
  bool ExcludeFolder(const TMapiFolder& folder) override;
  bool WantsMessageClass(const std::string& cls) const override;
  bool ReadItem() override;
  std::string GetItemKey() override;
  bool IsSameItem(int item_num) override;

 private:
  void ReadContact(mapi::IMessage& m, const mapi::TPropMap& props);
  void ReadAppointment(mapi::IMessage& m, const mapi::TPropMap& props);
  void ReadTask(mapi::IMessage& m, const mapi::TPropMap& props);
  void ReadNote(mapi::IMessage& m, const mapi::TPropMap& props);
  void ReadJournal(mapi::IMessage& m, const mapi::TPropMap& props);
  std::string Body(mapi::IMessage& m);
  std::string AttachmentNames(mapi::IMessage& m);
  // The tag of a named property resolved for the current message.
  uint32_t N(const char* guid, uint32_t id) const;
  const TPimKindInfo& info_;
  std::map<std::string, uint32_t> named_;
};

class TOutlookPimScanHelper : public TOutlookScanHelper {
 public:
  TOutlookPimScanHelper(TProgressScanner& scanner, TPimKind kind) : TOutlookScanHelper(scanner), kind_(kind) {}
  std::unique_ptr<TIncrementalOutlook> NewReader() override;

 private:
  TPimKind kind_;
};

// The scanner of one kind (database, source and fields of the kind).
class TOutlookScanner : public TProgressScanner {
 public:
  explicit TOutlookScanner(TPimKind kind);
  ~TOutlookScanner() override;
  void FillFolderSelection(IFolderSelection& form) override;
  void OnScanStart() override;
  void OnScanIdle(bool& more) override;
  void OnScanComplete() override;
  void OnDatabaseUnloaded() override;
  void ResetProgress() override;
  void BeginRescan(bool start) override;
  void EndRescan() override;
  void GetProgressScannerFields(int& source_id_field, int& folder_field) override;
  void GetChildItemFields(int& id_field, int& parent_id_field) override;

  std::unique_ptr<TOutlookPimScanHelper> Companion;

 private:
  std::string FullScanMarker();
  TPimKind kind_;
};

void CreateOutlookContactsScanner();
void CreateOutlookCalendarScanner();
void CreateOutlookTasksScanner();
void CreateOutlookNotesScanner();
void CreateOutlookJournalScanner();

}  // namespace j8
