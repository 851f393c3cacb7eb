/*
 * Carries out the commands on result rows: open, show in folder, properties, delete, send by mail
 * and copy. The selection is first copied out of the list as item ids, and the work then runs on
 * those ids, reading name, path and flags from the database. ResolveForOpen turns a file row into
 * something on disk: the file itself, a member unpacked from a zip, or the archive around it.
 * Where the current database is ALL_DB, opening, mailing and ItemFile take the kind from the row's
 * type field and not from the tab. Index rows of files found gone or deleted here are removed at
 * once when the index can be modified, else handed over for later removal.
 */
#include "ui/commands/item_commands.h"

#include <filesystem>

#include "base/log_sink.h"
#include "base/zip_reader.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/attachment_file.h"
#include "mail/mail_client.h"
#include "scan/file_record.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/optional_features.h"
#include "services/usage_log.h"
#include "ui/commands/desktop_services.h"
#include "ui/model/list_helpers.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

constexpr int kTypeField = 1, kNameField = 2, kPathField = 3, kFlagsField = 11;
constexpr int kHistoryUrlField = 1;

// Replaces the first "%s" alone and returns a text without one unchanged. As this is no printf
// call, a '%' inside `value` is plain text.
std::string Format1(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// With `folder` false anything that exists passes, a directory too; with true it has to be a
// directory. A path that cannot be examined counts as not existing.
bool Exists(const std::string& path, bool folder) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && (folder ? fs::is_directory(st) : fs::exists(st));
}

}  // namespace

// The fallback serves both when no text source is set and when the source has nothing for the key.
std::string TItemCommands::Text(const std::string& key, const std::string& fallback) const {
  std::string t = env_.Text ? env_.Text(key) : std::string();
  return t.empty() ? fallback : t;
}

// A '1' as the third flag marks a folder, whose path is already complete; for a file the name is
// appended, so "/a/" and "c.txt" give "/a/c.txt". Short or empty flags are padded with '0' and so
// read as a file. An empty path stays empty, or the bare name would be taken as relative to the
// working directory.
std::string TItemCommands::RowPath(const std::string& path, const std::string& name, const std::string& flags) {
  if (path.empty()) return "";
  std::string f = flags;
  f.resize(std::max<size_t>(f.size(), 3), '0');
  return f[2] == '1' ? path : path + name;
}

// An unknown database, or one that is not loaded, gives "", the same as an empty field. Callers
// therefore cannot take an empty path as proof that a file is gone.
std::string TItemCommands::Field(int32_t dbId, int field, int32_t item) {
  TDatabase* db = DatabaseFromId(dbId);
  return db && db->IsLoadState(lsLoaded) ? db->GetFieldString(field, item) : std::string();
}

bool TItemCommands::IsFolderRow(int32_t dbId, int32_t item) {
  std::string f = Field(dbId, kFlagsField, item);
  f.resize(std::max<size_t>(f.size(), 3), '0');
  return f[2] == '1';
}

// Copies the ids so that the callers can show dialogs and open files after the list callback has
// returned. A negative id ends the walk.
std::vector<int32_t> TItemCommands::SelectedInList() {
  std::vector<int32_t> items;
  env_.Host->RunWithResultList([&](IItemList* list) {
    int32_t item = -1, position = -1;
    if (env_.Pane->FirstSelectedInList(list, item, position))
      for (; item >= 0; item = env_.Pane->NextSelectedInList(item, list)) items.push_back(item);
  });
  return items;
}

// `threshold` is the first count that asks: with 10, nine items go through silently and ten bring
// up the question. Any answer but Yes stops the command.
bool TItemCommands::ConfirmManyItems(const std::string& word, int threshold) {
  const int32_t n = env_.Pane->SelectedCount();
  if (n < threshold) return true;
  const std::string text = Text("IDS_518", "Are you sure you want to perform this operation on ") +
                           std::to_string(n) + " " + word + "?";
  return MessageDlgOrLog(text, TMsgDlgType::mtWarning, mbYes | mbNo, 0, mrNo, true) == mrYes;
}

// The notice comes before the database lookup, so the user sees it even when the database is no
// longer there; the index and the list then stay as they are.
void TItemCommands::RemoveItemFromIndex(int32_t item, int32_t dbId) {
  const std::string product = AppDisplayName.empty() ? std::string("J8") : AppDisplayName;
  MessageDlgOrLog(Format1(Text("IDS_199", "Sorry, this item has been deleted and will be removed from %s's index."),
                          product),
                  TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
  TDatabase* db = DatabaseFromId(dbId);
  if (!db) return;
  plat::ComPtr<IJ8OneUse> token;
  // CanModifyIndex supplies the token that RemoveFromIndex takes, so a new one is requested for
  // each removal. When it refuses, the item is queued with DeleteLater.
  if (db->CanModifyIndex(token)) {
    db->RemoveFromIndex(token.Get(), item);
  } else {
    MessageDlgOrLog(Format1(Text("IDS_201", "%s is unable to remove the item at this time. It will be removed shortly."),
                            product),
                    TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
    db->DeleteLater(item);
  }
  if (env_.Refresh) env_.Refresh();
}

// Tries the row's own path first and the archive around it second. `target` is filled for all
// results but Missing, where it is left empty, so callers have to look at the result before they
// use it.
TItemCommands::TOpenTarget TItemCommands::ResolveForOpen(const std::string& rowPath, const std::string& name,
                                                         bool isFolder, std::string& target) {
  target.clear();
  if (rowPath.empty()) return TOpenTarget::Missing;
  if (Exists(rowPath, isFolder)) {
    target = rowPath;
    return TOpenTarget::File;
  }
  const std::string archive = GetArchivePath(rowPath);
  // The two checks together ask for something that exists and is not a directory.
  if (archive.empty() || !Exists(archive, false) || Exists(archive, true)) return TOpenTarget::Missing;
  std::string ext = fs::path(archive).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Just .zip, in any case, is unpacked here. Another archive type, or a member that could not be
  // extracted, leads to the archive itself as the target.
  if (ext == ".zip") {
    std::string extracted;
    UnzipFile(archive, name, true, false, extracted);
    if (!extracted.empty()) {
      target = extracted;  // in the private temp folder, removed at shutdown
      return TOpenTarget::ArchiveMember;
    }
  }
  target = archive;
  return TOpenTarget::Archive;
}

// The first item sets the kind for the whole command; in the attachment branch the rest of the
// selection is then treated as that kind too.
void TItemCommands::OpenResultItems(int32_t firstItem) {
  if (firstItem < 0) return;
  const int32_t dbId = env_.Host->CurrentTabDbId();
  int kind = env_.Host->CurrentTabId();
  if (dbId == ALL_DB) {
    kind = GetItemKind(Field(dbId, kTypeField, firstItem));
    if (kind < 0) return;
  }
  switch (kind) {
    case kTabFiles:
      OpenFileItems();
      break;
    case kTabAttachment: {
      if (!ConfirmManyItems("attachments", 10)) return;
      for (int32_t item : SelectedInList()) {
        bool temporary = false;
        const std::string file = GetAttachmentFile(item, false, temporary);
        if (!file.empty()) {
          GetDesktopServices().OpenPath(file);
        } else {
          MessageDlgOrLog(Format1(Text("IDS_162", "Unable to locate the attachment %s.  It may have been either "
                                                  "deleted or moved."),
                                  Field(dbId, kNameField, item)),
                          TMsgDlgType::mtError, mbOK, 0, mrOk, true);
        }
      }
      break;
    }
    case kTabHistory: {
      // Opens the first item alone, however many are selected.
      std::string url = Field(5, kHistoryUrlField, firstItem);
      GetDesktopServices().OpenUrl(url.empty() ? "about:blank" : url);
      break;
    }
    case kTabEmail:
      OpenEmailItems();
      break;
    default:
      // PIM rows open in their client; no client connector opens them here,
      // so they are passed over as rows of other clients are.
      break;
  }
}

void TItemCommands::OpenFileItems() {
  if (env_.Host->CurrentTabId() != kTabFiles || env_.Host->AppClosing()) return;
  if (!ConfirmManyItems("files", 10)) return;
  // Runs after the question, so answering No leaves the preview as it was.
  if (env_.ReleasePreview) env_.ReleasePreview();
  const int32_t dbId = env_.Host->CurrentTabDbId();
  for (int32_t item : SelectedInList()) {
    const std::string name = Field(dbId, kNameField, item);
    const bool folder = IsFolderRow(dbId, item);
    // The folder answer is passed on as "001" because RowPath looks at the third character.
    const std::string path = RowPath(Field(dbId, kPathField, item), name, folder ? "001" : "000");
    std::string target;
    switch (ResolveForOpen(path, name, folder, target)) {
      case TOpenTarget::Missing:
        // An empty path means that the fields could not be read or hold none, not that the file
        // was deleted, so the index row is kept in that case.
        if (!path.empty()) RemoveItemFromIndex(item, dbId);
        break;
      default:
        GetDesktopServices().OpenPath(target);
        break;
    }
  }
}

// Passes on the path as recorded: nothing is unpacked from an archive, and no row is taken out of
// the index.
void TItemCommands::LocateOnDisk() {
  if (env_.Host->CurrentTabId() != kTabFiles || !ConfirmManyItems("files", 10)) return;
  const int32_t dbId = env_.Host->CurrentTabDbId();
  for (int32_t item : SelectedInList()) {
    const std::string path =
        RowPath(Field(dbId, kPathField, item), Field(dbId, kNameField, item), IsFolderRow(dbId, item) ? "001" : "");
    if (!path.empty()) GetDesktopServices().ShowInFolder(path);
  }
}

void TItemCommands::ShowProperties() {
  if (env_.Host->CurrentTabId() != kTabFiles || env_.Host->AppClosing() || !ConfirmManyItems("files", 10)) return;
  const int32_t dbId = env_.Host->CurrentTabDbId();
  for (int32_t item : SelectedInList()) {
    const std::string name = Field(dbId, kNameField, item);
    const bool folder = IsFolderRow(dbId, item);
    std::string target;
    const TOpenTarget t = ResolveForOpen(RowPath(Field(dbId, kPathField, item), name, folder ? "001" : ""), name,
                                         folder, target);
    // The Archive result is passed over, as the properties shown would be those of the archive and
    // not of the selected item.
    if (t == TOpenTarget::File || t == TOpenTarget::ArchiveMember) GetDesktopServices().ShowProperties(target);
  }
}

// Collects the ids and the row to select afterwards, asks, deletes on disk, updates the index, and
// then reselects. The position has to be taken before the index changes, because the selection is
// gone after the refresh. Two questions can follow each other: one for the number of items and one
// for a permanent delete or a folder.
void TItemCommands::DeleteFiles(bool permanent) {
  if (!ConfirmManyItems("files", 2)) return;
  if (env_.Host->CurrentTabId() != kTabFiles) return;
  const int32_t dbId = env_.Host->CurrentTabDbId();
  DBAccessLockHold hold;
  std::vector<int32_t> items;
  int32_t position = -1;
  env_.Host->RunWithResultList([&](IItemList* list) {
    int32_t item = -1, first = -1;
    if (!env_.Pane->FirstSelectedInList(list, item, first)) return;
    position = env_.Pane->NextUnselectedPosition(item, list);
    // With no unselected row to go to, the position just past the end is used.
    if (position < 0) position = list ? list->Count() : 0;
    for (; item >= 0; item = env_.Pane->NextSelectedInList(item, list)) items.push_back(item);
  });
  if (items.empty()) return;
  // Moves the position up by the rows about to vanish. With rows 3 to 5 selected and row 6 next, 6
  // - 3 = 3 is where the old row 6 ends up. With the last three of ten selected, 10 - 3 = 7 is
  // past the new end and is clamped to 6 below.
  position -= static_cast<int32_t>(items.size());
  // Folders and permanent deletes cannot be undone from the trash: always ask.
  bool anyFolder = false;
  for (int32_t item : items) anyFolder = anyFolder || IsFolderRow(dbId, item);
  if (permanent || anyFolder) {
    std::string q = permanent ? "The selected item(s) will be deleted permanently and cannot be restored."
                              : "The selected folder(s) will be moved to the trash with everything in them.";
    if (MessageDlgOrLog(Text(permanent ? "DeletePermanentlyQuestion" : "DeleteFolderQuestion", q) + " " +
                            Text("ContinueQuestion", "Continue?"),
                        TMsgDlgType::mtWarning, mbYes | mbNo, 0, mrNo, true) != mrYes)
      return;
  }
  if (env_.ReleasePreview) env_.ReleasePreview();
  TDatabase* db = DatabaseFromId(dbId);
  int gone = 0;
  std::vector<std::string> failures;
  for (size_t i = 0; i < items.size(); ++i) {
    const int32_t item = items[i];
    const bool folder = IsFolderRow(dbId, item);
    const std::string path = RowPath(Field(dbId, kPathField, item), Field(dbId, kNameField, item), folder ? "001" : "");
    if (path.empty()) continue;
    // symlink_status looks at a link itself and not at what it points to, so a dangling link is
    // still deleted from disk. A path that is already gone counts as removed, which lets its index
    // row go as well.
    bool removed = !fs::exists(fs::symlink_status(path));
    if (!removed) {
      std::string error;
      removed = permanent ? GetDesktopServices().DeletePermanently(path, error)
                          : GetDesktopServices().MoveToTrash(path, error);
      if (!removed) failures.push_back(path + ": " + error);
    }
    // A file that could not be deleted keeps its index row, so the list goes on showing what is
    // still on disk.
    if (!removed || !db) continue;
    ++gone;
    plat::ComPtr<IJ8OneUse> token;
    if (db->CanModifyIndex(token)) {
      db->RemoveFromIndex(token.Get(), item);
    } else {
      // Tied to the first item so that a long selection does not bring up one dialog per row.
      if (i == 0)
        MessageDlgOrLog(Format1(Text("IDS_015", "The file(s) will be removed from %s's index shortly."),
                                AppDisplayName.empty() ? std::string("J8") : AppDisplayName),
                        TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
      db->DeleteLater(item);
    }
  }
  LogLargeRemoval(gone, false);
  // Failures are gathered during the loop and shown in one message, so one file that cannot be
  // deleted does not stop the others.
  if (!failures.empty()) {
    std::string text = Text("DeleteFailed", "These files could not be deleted and stay where they are:");
    for (const std::string& f : failures) text += "\n" + f;
    MessageDlgOrLog(text, TMsgDlgType::mtError, mbOK, 0, mrOk, true);
  }
  if (env_.Refresh) env_.Refresh();
  // The list is fetched anew after the refresh and may be shorter than expected or empty, hence
  // the test and the clamp against its present count.
  env_.Host->RunWithResultList([&](IItemList* list) {
    if (!list || list->Count() == 0) return;
    env_.Pane->SelectPosition(std::clamp<int32_t>(position, 0, list->Count() - 1), list, true);
  });
}

void TItemCommands::SendFilesByEmail() {
  if (!ConfirmManyItems("files", 10)) return;
  const int32_t dbId = env_.Host->CurrentTabDbId();
  const int32_t tab = env_.Host->CurrentTabId();
  std::vector<std::string> files;
  for (int32_t item : SelectedInList()) {
    int kind = tab;
    // The kind is settled per row, so a mixed selection can send files and attachments together;
    // rows of other kinds are passed over.
    if (dbId == ALL_DB) kind = GetItemKind(Field(dbId, kTypeField, item));
    if (kind == kTabAttachment) {
      bool temporary = false;
      std::string f = GetAttachmentFile(item, false, temporary);
      if (!f.empty()) files.push_back(f);
    } else if (kind == kTabFiles) {
      const std::string name = Field(dbId, kNameField, item);
      const bool folder = IsFolderRow(dbId, item);
      std::string target;
      // Unlike ShowProperties and ItemFile, this accepts the Archive result: when a member cannot
      // be unpacked, the whole archive is sent.
      if (ResolveForOpen(RowPath(Field(dbId, kPathField, item), name, folder ? "001" : ""), name, folder, target) !=
          TOpenTarget::Missing)
        files.push_back(target);
    }
  }
  if (!files.empty()) GetDesktopServices().SendFiles(files);
}

// Gives the file on disk behind a single item, or "" when there is none: for kinds other than
// files and attachments, for a missing file, and when just the surrounding archive was found.
std::string TItemCommands::ItemFile(int32_t item) {
  const int32_t dbId = env_.Host->CurrentTabDbId();
  int kind = env_.Host->CurrentTabId();
  if (dbId == ALL_DB) kind = GetItemKind(Field(dbId, kTypeField, item));
  if (kind == kTabAttachment) {
    bool temporary = false;
    return GetAttachmentFile(item, false, temporary);
  }
  if (kind != kTabFiles) return {};
  const std::string name = Field(dbId, kNameField, item);
  const bool folder = IsFolderRow(dbId, item);
  std::string target;
  const TOpenTarget t = ResolveForOpen(RowPath(Field(dbId, kPathField, item), name, folder ? "001" : ""), name,
                                       folder, target);
  return t == TOpenTarget::File || t == TOpenTarget::ArchiveMember ? target : std::string();
}

// Files and text are filled independently. The files depend on the LargeCopies feature and the
// tab, the text just on the SelectionText callback, so a payload may hold one, both or neither.
TCopyPayload TItemCommands::CopyPayload() {
  TCopyPayload out;
  const int32_t tab = env_.Host->CurrentTabId();
  const int32_t dbId = env_.Host->CurrentTabDbId();
  // Each row's own file: a file's, a message written to a file, an
  // attachment taken from its message (rows that have none add nothing).
  if (IsOptionalFeatureOn("LargeCopies") && (tab == kTabFiles || tab == kTabEmail || tab == kTabAttachment))
    for (int32_t item : SelectedInList()) {
      std::string file;
      if (tab == kTabFiles) {
        const std::string path = Field(dbId, kPathField, item);
        if (!path.empty()) file = path + Field(dbId, kNameField, item);
      } else if (tab == kTabEmail) {
        file = SaveEmailItemToFile(0, item);
      } else {
        bool temporary = false;
        file = GetAttachmentFile(item, false, temporary);
      }
      if (!file.empty()) out.Files.push_back(file);
    }
  if (env_.SelectionText) out.Text = env_.SelectionText();
  return out;
}

}  // namespace j8
