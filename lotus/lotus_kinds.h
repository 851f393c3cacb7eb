#pragma once
// The four kinds of Notes items and their scanners: mail (source 5 of the
// combined database, client "Lotus"), contacts (source 10), calendar
// entries (calendar database 7, source 2) and to-dos (tasks database 10,
// source 5). Each kind fixes the views it wants, the key of an indexed note
// and how a note becomes an index item; every field is read through the
// mapping readers with the note's database path as the mapping section.
//
// Every scanner disables itself when the optional feature "Lotus" is off.
//
// Thread: the scanner thread (ExtractLotusAttachmentFile: any thread that
// may open a Notes database).
#include <memory>
#include <string>

#include "lotus/lotus_scanner.h"
#include "mail/email_scanner.h"

namespace j8 {

// Mail notes longer than this keep only their first bytes of body.
constexpr size_t kMaxLotusBodyBytes = 4 * 1024 * 1024;

bool LotusMailViewWanted(const std::string& view);
bool LotusContactsViewWanted(const std::string& view);
bool LotusCalendarViewWanted(const std::string& view);
bool LotusTasksViewWanted(const std::string& view);

// The calendar label and task category of a Notes category code.
std::string LotusCategoryName(const std::string& code);

class TLotusEmailScanner : public TEmailScanner {
 public:
  TLotusEmailScanner();
  ~TLotusEmailScanner() override;
  void FillFolderSelection(IFolderSelection& form) override;
  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  bool IsClientInstalled() override;

  std::unique_ptr<TLotusScanHelper> Helper;
};

void CreateLotusEmailScanner();
void CreateLotusContactsScanner();
void CreateLotusCalendarScanner();
void CreateLotusTasksScanner();

// The attachment item's file, written from its note into a new temporary
// file; false when it cannot be had.
bool ExtractLotusAttachmentFile(int item_num, std::string& path);

}  // namespace j8
