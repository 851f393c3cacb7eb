#include "mail/mail_connectors.h"

#include "mail/attachment_file.h"
#include "mail/eudora.h"
#include "mail/mozilla_scanner.h"
#include "index/all_db.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"

namespace j8 {

void InstallMailConnectors() {
  TConnectorSeams& seams = ConnectorSeams();
  seams.CreateNetscapeEmailScanner = CreateNetscapeEmailScanner;
  seams.CreateEudoraEmailScanner = CreateEudoraEmailScanner;
  seams.GetEudoraFolder = GetEudoraFolder;
  SetAttachmentFileSource("Mozilla", ExtractorFileSource(CreateNetscapeAttachmentExtractor));
}

void StartMailScans() {
  auto conduit = GetScannerVarConduit(true);
  for (int source : {3, 4}) {
    try {
      auto entry = conduit->CopyScanState(ALL_DB, source);
      if (entry->State() == 1 || entry->State() == 2) continue;
      entry->SetCommand(1);
      conduit->WriteScanState(*entry);
    } catch (const std::exception&) {
      // no scanner of that source
    }
  }
}

}  // namespace j8
