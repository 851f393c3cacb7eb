// The commands of TItemCommands on e-mail and PIM rows: delete (from the
// index, and in the mail files where they may be changed), mark read, copy
// and move, open as a message file.
#include <algorithm>

#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "lotus/lotus_actions.h"
#include "mail/attachment_file.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/mbox_actions.h"
#include "mail/oe_scanner.h"
#include "scan/conduit.h"
#include "scan/scanner_events.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/usage_log.h"
#include "ui/commands/desktop_services.h"
#include "ui/commands/item_commands.h"
#include "ui/model/list_helpers.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

// Falls back to a fixed name while AppDisplayName is empty, so that the messages built from it do
// not show a gap.
std::string Product() { return AppDisplayName.empty() ? std::string("J8") : AppDisplayName; }

// Replaces the first %s and no other: a text with two of them needs two nested calls, as the move
// notice in MoveOrCopyEmail does. A text without one comes back unchanged.
std::string Format1(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The account's Trash folder of a Mozilla-family folder name ("" when the
// account has none or the folder is that Trash already).
std::string TrashFolderFor(const std::string& profile, const std::string& folder) {
  // The account is what stands before the first backslash: "Acct\Inbox\Work" gives "Acct\Trash". A
  // name without a backslash is taken as the account itself.
  const size_t cut = folder.find('\\');
  const std::string trash = (cut == std::string::npos ? folder : folder.substr(0, cut)) + "\\Trash";
  // The backslash added for the prefix test keeps a sibling such as "Acct\Trash2" from counting as
  // inside "Acct\Trash".
  if (folder == trash || folder.starts_with(trash + "\\")) return {};
  // The name built above is answered when the profile really lists that folder. DeleteItems takes
  // "" to mean that the message has to be deleted for good.
  for (const std::string& f : MozillaFolderNames(profile))
    if (f == trash) return trash;
  return {};
}

}  // namespace

// On the Attachments tab several rows can share one e-mail, so a parent already in the list is not
// added again and the commands touch each message once. The order of first appearance is kept; a
// negative parent is dropped.
std::vector<int32_t> TItemCommands::SelectedEmails() {
  std::vector<int32_t> out;
  const bool attachments = env_.Host->CurrentTabId() == kTabAttachment;
  for (int32_t item : SelectedInList()) {
    const int32_t email = attachments ? GetParentItem(item) : item;
    if (email >= 0 && std::find(out.begin(), out.end(), email) == out.end()) out.push_back(email);
  }
  return out;
}

// One message stands for the whole command: the first failure's text and, with more than one, the
// total. Three failures show the first text followed by "(3 items)".
void TItemCommands::ShowMailEditFailures(const std::vector<std::string>& failures) {
  if (failures.empty()) return;
  std::string text = failures.front();
  if (failures.size() > 1) text += "\n(" + std::to_string(failures.size()) + " items)";
  MessageDlgOrLog(text, TMsgDlgType::mtWarning, mbOK, 0, mrOk, true);
}

std::string TItemCommands::OutlookReadOnlyText() {
  return Text("IDS_OUTLOOK_READONLY",
              "Outlook data files are read here without Outlook, and are never changed: this command is not "
              "available for their items.");
}

// Works in phases: collect the rows, find out what each client allows, ask once, change the mail
// file and then the index row by row, and at last select the row that follows. Nothing is changed
// before the last question is answered.
void TItemCommands::DeleteItems(const std::string& word, bool everywhere, bool permanent) {
  if (!ConfirmManyItems(word, 10)) return;
  const int32_t dbId = env_.Host->CurrentTabDbId();
  const int32_t tabId = env_.Host->CurrentTabId();
  TDatabase* db = DatabaseFromId(dbId);
  if (!db || !db->IsLoadState(lsLoaded)) return;
  // Held until the method returns, so it spans both the collecting of the item numbers and the
  // removals that use them.
  DBAccessLockHold hold;
  std::vector<int32_t> items;
  int32_t position = -1;
  env_.Host->RunWithResultList([&](IItemList* list) {
    int32_t item = -1, first = -1;
    if (!env_.Pane->FirstSelectedInList(list, item, first)) return;
    position = env_.Pane->NextUnselectedPosition(item, list);
    // With no unselected row after the selection, the position starts just past the end. Of 10
    // rows with the last two deleted, 10 - 2 = 8 is then clamped to 7, the new last row.
    if (position < 0) position = list ? list->Count() : 0;
    // The numbers are copied out first, so the removals below do not walk the list that they
    // change.
    for (; item >= 0; item = env_.Pane->NextSelectedInList(item, list)) items.push_back(item);
  });
  if (items.empty()) return;

  // What each row's client does: the mail-file client moves it to the Trash
  // or marks it deleted for good.
  struct Row {
    int32_t item;
    int kind;
    std::string client, trash;
  };
  std::vector<Row> rows;
  bool anyPermanent = false;
  const bool combined = dbId == ALL_DB;  // the mail fields are the combined database's
  for (int32_t item : items) {
    // The calendar and tasks databases keep the client in fields 16 and 23.
    const int clientField = combined     ? mailfield::kClient
                            : dbId == 7  ? 16
                            : dbId == 10 ? 23
                            : dbId == 8  ? 9
                            : dbId == 9  ? 12
                                         : -1;
    Row r{item, tabId, clientField >= 0 ? db->GetFieldString(clientField, item) : std::string(), {}};
    // A combined tab can show rows of several kinds, so the row's own type replaces the tab id as
    // its kind.
    if (combined) r.kind = GetAllDbItemKind(db->GetFieldString(mailfield::kType, item));
    const std::string folder = combined ? db->GetFieldString(mailfield::kFolderPath, item) : std::string();
    if (everywhere && r.client == "Mozilla" && r.kind == kTabEmail) {
      // An empty trash is the sign for deleting in place. It stays empty with `permanent`, and
      // also when TrashFolderFor finds no folder to move to, so a message already in "Acct\Trash"
      // raises the warning even without Shift.
      if (!permanent) r.trash = TrashFolderFor(db->GetFieldString(mailfield::kProfile, item), folder);
      anyPermanent = anyPermanent || r.trash.empty();
    }
    // This affects the warning alone, for whichever client the row has; how the row is deleted
    // does not depend on it.
    if (everywhere && folder.find("Deleted Items") != std::string::npos) anyPermanent = true;
    rows.push_back(std::move(r));
  }
  // Asked once for the whole selection and before the first change, so Cancel leaves the mail
  // files and the index as they were. Taking rows out of the index alone does not ask this.
  if (everywhere && (permanent || anyPermanent) &&
      MessageDlgOrLog(Text("IDS_530", "One or more items will be permanently deleted."), TMsgDlgType::mtWarning,
                      mbOK | mbCancel, 0, mrOk, true) == mrCancel)
    return;
  // Comes after the last question, so a cancelled command leaves the preview showing its file.
  if (env_.ReleasePreview) env_.ReleasePreview();

  std::vector<int32_t> emails;
  std::vector<std::string> failures;
  bool told = false;
  int count = 0;
  for (const Row& r : rows) {
    // The mail file changes first: a message that cannot be deleted now
    // keeps its row, so the index never loses what is still in the mail.
    if (everywhere && r.client == "Mozilla" && r.kind == kTabEmail) {
      std::string error;
      const TMailEditResult result = r.trash.empty() ? DeleteMozillaMessage(r.item, error)
                                                     : CopyMozillaMessage(r.item, r.trash, true, error);
      // NotFound is accepted here: the message is no longer in the mail file, so its row may go as
      // well. Any other result but Done keeps the row.
      if (result != TMailEditResult::Done && result != TMailEditResult::NotFound) {
        failures.push_back(MailEditResultText(result, error));
        continue;
      }
    }
    if (everywhere && r.client == "Outlook") {
      // Outlook data files are read, never written: the item stays, in its
      // file and in the index.
      failures.push_back(OutlookReadOnlyText());
      continue;
    }
    // The call in the condition does the deletion, so the tests for `everywhere` and the client
    // must stay in front of it.
    if (everywhere && r.client == "Lotus" && !DeleteLotusItem(r.kind, r.item)) {
      failures.push_back(Text("LotusDeleteFailed", "The item could not be deleted in Lotus Notes."));
      continue;
    }
    plat::ComPtr<IJ8OneUse> token;
    // CanModifyIndex hands out the token that RemoveFromIndex takes. When it refuses, the removal
    // is queued, and the user is told so once for the command, however many rows are queued.
    if (db->CanModifyIndex(token)) {
      db->RemoveFromIndex(token.Get(), r.item);
    } else {
      if (!told)
        MessageDlgOrLog(Format1(Text("IDS_525", "These items will be removed from %s's index at a later time."),
                                Product()),
                        TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
      told = true;
      db->DeleteLater(r.item);
    }
    if (r.kind == kTabEmail) emails.push_back(r.item);
    // Queued rows count too, so `count` is the number of rows handled without a failure.
    ++count;
  }
  // With rows 3 to 5 selected the position is 6. Three removals give 3, where old row 6 now
  // stands; if row 5 fails to go, 6 - 2 = 4 still points at old row 6.
  position -= count;  // rows that stay keep the rows after them in place
  LogLargeRemoval(count, false);
  // The attachments of the e-mails leave the index on the scanner thread,
  // which finds them by their parent's uid.
  if (!emails.empty())
    GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([emails] {
      // This runs later on another thread, so the lambda holds its own copy of the item numbers.
      for (int32_t e : emails) RemoveEmailFromIndex(e);
    }));
  ShowMailEditFailures(failures);
  if (count == 0) return;  // nothing left the list: the selection stays
  if (env_.Refresh) env_.Refresh();
  env_.Host->RunWithResultList([&](IItemList* list) {
    if (!list || list->Count() == 0) return;
    // The refreshed list can be shorter than expected and the subtraction can go below zero, so
    // the position is forced into the list. The empty list has been ruled out above, as the clamp
    // needs a last row.
    const int32_t at = std::clamp<int32_t>(position, 0, list->Count() - 1);
    env_.Pane->SelectPosition(at, list, true);
    env_.Pane->CenterOnItem(list->Item(at), list);
  });
}

void TItemCommands::MarkSelectedRead(bool read) {
  if (!ConfirmManyItems("emails", 10)) return;
  std::vector<std::string> failures;
  for (int32_t item : SelectedEmails()) {
    if (Field(ALL_DB, mailfield::kClient, item) == "Outlook") {
      failures.push_back(OutlookReadOnlyText());
      continue;
    }
    if (Field(ALL_DB, mailfield::kClient, item) != "Mozilla") continue;  // other clients: passed over
    std::string error;
    const TMailEditResult r = MarkMozillaMessageRead(item, read, error);
    // NotFound is a failure here, unlike in DeleteItems: there is no message left whose state
    // could be set.
    if (r != TMailEditResult::Done) failures.push_back(MailEditResultText(r, error));
  }
  // The index keeps the read state until the folder is scanned again.
  ShowMailEditFailures(failures);
}

// The answer counts the Lotus rows tried, failed ones included. Zero therefore means that none was
// selected, and the caller then shows its "not available" message.
int TItemCommands::MarkTasksComplete() {
  if (env_.Host->CurrentTabDbId() != 10) return 0;
  int lotus = 0;
  std::vector<std::string> failures;
  for (int32_t item : SelectedInList()) {
    if (Field(10, 23, item) != "Lotus") continue;
    ++lotus;
    if (!MarkLotusTaskComplete(item))
      failures.push_back(Text("LotusCompleteFailed", "The to-do could not be marked complete in Lotus Notes."));
  }
  ShowMailEditFailures(failures);
  return lotus;
}

void TItemCommands::MoveOrCopyEmail(bool copy) {
  if (!ConfirmManyItems("emails", 10)) return;
  std::vector<int32_t> emails;
  bool outlook = false;
  for (int32_t e : SelectedEmails()) {
    if (Field(ALL_DB, mailfield::kClient, e) == "Mozilla") emails.push_back(e);
    outlook = outlook || Field(ALL_DB, mailfield::kClient, e) == "Outlook";
  }
  // The refusal concerns the Outlook rows alone; Mozilla messages in the same selection go on to
  // the folder question.
  if (outlook) ShowMailEditFailures({OutlookReadOnlyText()});
  if (emails.empty() || !env_.ChooseFolder) return;
  const std::string profile = Field(ALL_DB, mailfield::kProfile, emails.front());
  // The folder the messages are in is no target.
  std::vector<std::string> folders = MozillaFolderNames(profile);
  const std::string source = Field(ALL_DB, mailfield::kFolderPath, emails.front());
  bool oneFolder = true;
  for (int32_t e : emails) oneFolder = oneFolder && Field(ALL_DB, mailfield::kFolderPath, e) == source;
  // The source is taken off the list when all the messages share it. With messages from two
  // folders both stay, since each is a real target for the other's messages.
  if (oneFolder) folders.erase(std::remove(folders.begin(), folders.end(), source), folders.end());
  if (folders.empty()) return;
  const std::string target = env_.ChooseFolder(folders);
  if (target.empty()) return;
  // Shown after a folder is chosen and before the first message moves. A copy takes no row out of
  // the index, so it needs no notice.
  if (!copy)
    MessageDlgOrLog(Format1(Format1(Text("IDS_565", "These items will be removed from the %s index. %s will index "
                                                    "these items in their new location during its next scheduled "
                                                    "index."),
                                    Product()),
                            Product()),
                    TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
  TDatabase* db = DatabaseFromId(ALL_DB);
  std::vector<int32_t> moved;
  std::vector<std::string> failures;
  bool skipped = false;
  for (int32_t e : emails) {
    // A message of another profile has no such folder.
    if (Field(ALL_DB, mailfield::kProfile, e) != profile) continue;
    std::string error;
    const TMailEditResult r = CopyMozillaMessage(e, target, !copy, error);
    // Done alone puts a message in `moved`, and a move drops just those rows from the index. A
    // message that was already there or failed keeps its row.
    if (r == TMailEditResult::Done)
      moved.push_back(e);
    else if (r == TMailEditResult::AlreadyThere)
      skipped = true;
    else
      failures.push_back(MailEditResultText(r, error));
  }
  if (skipped)
    MessageDlgOrLog(Text("IDS_567", "Some items were not copied because they already existed in") +
                        Text("IDS_568", " the target folder"),
                    TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
  if (!copy && db && !moved.empty()) {
    DBAccessLockHold hold;
    GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([moved] {
      for (int32_t e : moved) RemoveEmailFromIndex(e);
    }));
  }
  ShowMailEditFailures(failures);
}

void TItemCommands::OpenEmailItems() {
  if (!ConfirmManyItems("emails", 10)) return;
  std::vector<std::string> failures;
  for (int32_t e : SelectedEmails()) {
    const std::string client = Field(ALL_DB, mailfield::kClient, e);
    // Messages of other clients are passed over without a word.
    if (client != "Mozilla" && client != "OE") continue;
    // An Outlook Express message is opened from a small message file made
    // from what the index holds of it.
    const std::string file = client == "OE" ? WriteOEMessageFile(e, "msg.eml", true) : WriteMozillaMessageFile(e);
    // Both writers answer with a path, and an empty one is reported as a message that was not
    // found.
    if (file.empty())
      failures.push_back(MailEditResultText(TMailEditResult::NotFound, ""));
    else
      GetDesktopServices().OpenPath(file);
  }
  ShowMailEditFailures(failures);
}

void TItemCommands::OpenEmailAttachments() {
  if (!ConfirmManyItems("emails", 10)) return;
  for (int32_t e : SelectedInList())
    for (int32_t child : GetChildItems(e)) {
      if (IsZipMemberItem(child)) continue;
      bool temporary = false;
      const std::string file = GetAttachmentFile(child, false, temporary);
      // An attachment for which no file can be had is skipped silently, and the remaining ones
      // still open.
      if (!file.empty()) GetDesktopServices().OpenPath(file);
    }
}

// The word goes into the question of ConfirmManyItems as it stands, without a language lookup.
std::string TItemCommands::TabItemsWord(int32_t tabId) {
  switch (tabId) {
    case kTabEmail:
      return "emails";
    case kTabContact:
      return "contacts";
    case 7:
      return "appointments";
    case kTabNotes:
      return "notes";
    case 9:
      return "journal entries";
    case 10:
      return "tasks";
    default:
      return "items";
  }
}

}  // namespace j8
