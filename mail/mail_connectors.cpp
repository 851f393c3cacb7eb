/*
 * Fills the scanner thread's table of factories with the mail-file scanners and registers, by
 * client name, where attachment and message files come from.
 */
#include "mail/mail_connectors.h"

#include "mail/attachment_file.h"
#include "mail/eudora.h"
#include "mail/mail_client.h"
#include "mail/mozilla_scanner.h"
#include "mail/oe_scanner.h"
#include "index/all_db.h"
#include "scan/connector_seams.h"

namespace j8 {

void InstallMailConnectors() {
  TConnectorSeams& seams = ConnectorSeams();
  seams.CreateNetscapeEmailScanner = CreateNetscapeEmailScanner;
  seams.CreateEudoraEmailScanner = CreateEudoraEmailScanner;
  seams.CreateOEEmailScanner = CreateOEEmailScanner;
  GetOEStoreRoot();  // read now, on the thread that owns the settings
  seams.GetEudoraFolder = GetEudoraFolder;
  SetAttachmentFileSource("Mozilla", ExtractorFileSource(CreateNetscapeAttachmentExtractor));
  SetAttachmentFileSource("OE", ExtractorFileSource(CreateOEAttachmentExtractor));
  // SaveEmailItemToFile looks the writer up under this same "OE" key; Mozilla items get no writer,
  // so saving one yields an empty name.
  SetEmailFileWriter("OE", [](int32_t item, const std::string& file_name) {
    return WriteOEMessageFile(item, file_name, true);
  });
}

}  // namespace j8
