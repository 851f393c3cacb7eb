#include "outlook/outlook_connectors.h"

#include "mail/attachment_file.h"
#include "mail/mail_client.h"
#include "mail/oe_scanner.h"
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
  // Open and copy-as-file give a message file made from what the index holds
  // (the data file is not written, and no ".msg" file is made).
  SetEmailFileWriter("Outlook", [](int32_t item, const std::string& file_name) {
    return WriteOEMessageFile(item, file_name, true);
  });
}

}  // namespace j8
