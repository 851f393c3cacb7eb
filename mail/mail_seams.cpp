#include "mail/mail_seams.h"

#include "index/all_db.h"
#include "mail/attachments.h"
#include "mail/email_preview.h"
#include "scan/connector_seams.h"
#include "scan/document_viewer.h"

namespace j8 {

void InstallMailSeams() {
  // The settings are read on this thread only: what the scanner thread needs
  // is read now and kept.
  GetUseStellant();
  ConnectorSeams().FinishFailedAttachmentText = [] { FinishFailedAttachmentText(); };
  SetEmailPreviewWriter([](int32_t item) { return WriteEmailPreviewPage(item); });
}

}  // namespace j8
