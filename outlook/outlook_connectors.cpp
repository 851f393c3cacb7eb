#include "outlook/outlook_connectors.h"

#include "mail/attachment_file.h"
#include "outlook/outlook_email.h"
#include "outlook/outlook_pim.h"
#include "outlook/pst_files.h"
#include "scan/connector_seams.h"

namespace j8 {

void InstallOutlookConnectors() {
  LoadPSTFileList();
  TConnectorSeams& seams = ConnectorSeams();
  seams.CreateOutlookEmailScanner = CreateOutlookEmailScanner;
  seams.CreateOutlookContactsScanner = CreateOutlookContactsScanner;
  ChainScannerCreator(seams.CreateCalendarScanners, CreateOutlookCalendarScanner);
  ChainScannerCreator(seams.CreateTaskScanners, CreateOutlookTasksScanner);
  ChainScannerCreator(seams.CreateNoteScanners, CreateOutlookNotesScanner);
  ChainScannerCreator(seams.CreateJournalScanners, CreateOutlookJournalScanner);
  SetAttachmentFileSource("Outlook", ExtractorFileSource(CreateOutlookAttachmentExtractor));
}

}  // namespace j8
