/*
 * Connects the Lotus scanners and item actions to the program's general hooks. The backend is set
 * first, then the scanner creators, attachment source and mail commands are registered.
 */
#include "lotus/lotus_connector.h"

#include <string>

#include "lotus/lotus_access.h"
#include "lotus/lotus_actions.h"
#include "lotus/lotus_kinds.h"
#include "lotus/notes_fixture.h"
#include "mail/attachment_file.h"
#include "mail/mail_client.h"
#include "scan/connector_seams.h"
#include "services/settings_admin_ini.h"

namespace j8 {
void InstallLotusConnector() {
  // Without settings the folder name is empty, which leaves no backend.
  const std::string fixture =
      AppSettings ? AppSettings->ReadString("General", "NotesFixtureFolder", "") : std::string();
  SetNotesBackend(fixture.empty() ? nullptr : MakeNotesFixtureBackend(fixture));
  TConnectorSeams& seams = ConnectorSeams();
  seams.CreateLotusEmailScanner = CreateLotusEmailScanner;
  seams.CreateLotusContactsScanner = CreateLotusContactsScanner;
  ChainScannerCreator(seams.CreateCalendarScanners, CreateLotusCalendarScanner);
  ChainScannerCreator(seams.CreateTaskScanners, CreateLotusTasksScanner);
  // A failed extraction is reported as an empty path.
  SetAttachmentFileSource("Lotus", [](int32_t item_num, bool) {
    std::string path;
    return ExtractLotusAttachmentFile(item_num, path) ? path : std::string();
  });
  // Actions 1, 2 and 3 are reply, reply to all and forward; other numbers do nothing. Forwarding
  // names tab 2, the mail tab.
  SetClientMailAction("Lotus", [](int32_t item_num, int action) {
    if (action == 1) ReplyToLotusMessage(item_num);
    if (action == 2) ReplyAllToLotusMessage(item_num);
    if (action == 3) ForwardLotusItem(2, item_num);
  });
}

}  // namespace j8
