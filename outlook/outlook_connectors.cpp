#include "outlook/outlook_connectors.h"

#include "mail/attachment_file.h"
#include "outlook/outlook_email.h"
#include "outlook/pst_files.h"
#include "scan/connector_seams.h"

namespace j8 {

void InstallOutlookConnectors() {
  LoadPSTFileList();
  TConnectorSeams& seams = ConnectorSeams();
  seams.CreateOutlookEmailScanner = CreateOutlookEmailScanner;
  SetAttachmentFileSource("Outlook", ExtractorFileSource(CreateOutlookAttachmentExtractor));
}

}  // namespace j8
