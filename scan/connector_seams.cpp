/*
 * Keeps the process-wide set of hooks and wraps some of them so that callers need not test for an
 * empty one. It also builds the section name for public folders and creates the plain contact
 * scanners.
 */
#include "scan/connector_seams.h"

#include "scan/progress_scanner.h"
#include "scan/scanner_host.h"

namespace j8 {

void ChainScannerCreator(ScannerCreator& seam, ScannerCreator creator) {
  // Copied first, because a lambda that referred to the seam itself would end up calling itself.
  ScannerCreator before = seam;
  seam = [before, creator] {
    if (before) before();
    creator();
  };
}

TConnectorSeams& ConnectorSeams() {
  static TConnectorSeams seams;
  return seams;
}

std::string GetPublicFolderOptionsSection(int db_id, int source) {
  return "General" + GetScanHost().GetScannerSettingsName(db_id, source) + "PublicFolderOptions";
}

bool TextAccessIsBusy() {
  auto& busy = ConnectorSeams().TextAccessIsBusy;
  return busy ? busy() : false;
}

void TextAccessHoldNewRequests(bool hold) {
  if (auto& f = ConnectorSeams().TextAccessHoldNewRequests) f(hold);
}

void CreateContactScanners() {
  // Registered with the scanner manager; the scanner thread destroys them when
  // its loop ends.
  new TProgressScanner(ALL_DB, 7, 0, "OE Contacts", "OE", "ContactsOE");
  new TProgressScanner(ALL_DB, 8, 0, "Eudora Contacts", "Eudora", "ContactsEudora");
  new TProgressScanner(ALL_DB, 9, 0, "Mozilla Contacts", "Mozilla", "ContactsMozilla");
}

}  // namespace j8
