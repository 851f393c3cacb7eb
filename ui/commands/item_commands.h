#pragma once
// The commands on the selected results of a main window: open (files and
// folders, members of zip archives, attachments, web and history rows),
// show in the file manager and properties, delete files (to the trash, or
// for good with Shift) and take vanished rows out of the index, send files by
// e-mail, and copy or drag the selection as files and text.
//
// The commands walk the rows of the shown list (never stale selection bits)
// through the window's forced search step, ask their questions through the
// message wrappers, and reach the desktop only through IDesktopServices.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/list/list_pane.h"

namespace j8 {


// What the commands need of their window.
struct TItemCommandsEnv {
  IListPaneHost* Host = nullptr;  // the forced step, the current tab
  IListPane* Pane = nullptr;      // the selection
  // The language text of a key ("" when none).
  std::function<std::string(const std::string& key)> Text;
  // The selection as text (the column names, then a line a row).
  std::function<std::string()> SelectionText;
  // The preview lets go of the file it shows (may be empty).
  std::function<void()> ReleasePreview;
  // The list shows the new results (after a removal).
  std::function<void()> Refresh;
  // Asks for the target folder of a copy or move among `folders`; "" when
  // the user cancels (unset: nothing is copied).
  std::function<std::string(const std::vector<std::string>& folders)> ChooseFolder;
};

// What goes out on the clipboard or in a drag.
struct TCopyPayload {
  std::vector<std::string> Files;  // full paths
  std::string Text;
};

class TItemCommands {
 public:
  explicit TItemCommands(TItemCommandsEnv env) : env_(std::move(env)) {}

  // The question before a command on many rows: true without asking below
  // `threshold` selected rows; else "Are you sure you want to perform this
  // operation on <n> <word>?" and true only for Yes.
  bool ConfirmManyItems(const std::string& word, int threshold);

  // Opens the selected rows by kind, from the first selected item.
  void OpenResultItems(int32_t firstItem);
  // The Files tab: each selected file or folder (a zip member extracted to a
  // private temporary file first); a row whose file is gone is reported and
  // taken out of the index.
  void OpenFileItems();
  void LocateOnDisk();
  void ShowProperties();
  // Deletes the selected file rows: to the trash, or for good when
  // `permanent` (Shift held; after a question). Folders and permanent deletes are always
  // confirmed. The row after the deleted ones is selected afterwards.
  void DeleteFiles(bool permanent);
  // The selected files and attachments go to a compose window.
  void SendFilesByEmail();

  // ---- e-mail and PIM rows ----
  // Takes the selected mail and PIM rows out of the index (an e-mail with its
  // attachments) and, with `everywhere`, deletes them where their client's
  // mail files may be changed ("Mozilla": moved to the account's Trash, or
  // marked deleted for good when `permanent`, when already in the Trash or
  // when the account has none, after a warning). Other clients' mail is not
  // touched. A row whose mail cannot be changed now (the client is running)
  // stays in the index, with a message. The row after them is selected.
  void DeleteItems(const std::string& word, bool everywhere, bool permanent);
  // The answer of a command that would change an Outlook data file.
  std::string OutlookReadOnlyText();
  // Marks the selected e-mails read or unread in their mail files; rows of
  // other clients are passed over.
  void MarkSelectedRead(bool read);
  // Marks the selected Lotus to-dos complete in Notes; answers how many rows
  // were Lotus to-dos (the others need their own client).
  int MarkTasksComplete();
  // Copies or moves the selected e-mails (on the Attachments tab: each
  // attachment's e-mail) to a folder of their client that the user chooses.
  void MoveOrCopyEmail(bool copy);
  // Opens the selected e-mails (attachment rows: their e-mails) as message
  // files with the desktop's program for them.
  void OpenEmailItems();
  // Opens every attachment of the selected e-mails (members of zip
  // attachments aside).
  void OpenEmailAttachments();
  // The word for a tab's items in the question before many ("emails", ...).
  static std::string TabItemsWord(int32_t tabId);
  void SetFolderChooser(std::function<std::string(const std::vector<std::string>&)> f) {
    env_.ChooseFolder = std::move(f);
  }

  // The file of a file row (a zip member from a private copy) or of an
  // attachment row; "" when there is none.
  std::string ItemFile(int32_t item);

  // The rows' files (Files tab, with "LargeCopies" on) and the text.
  TCopyPayload CopyPayload();
  // Tells the user that the item is gone and removes it from the index (or
  // queues the removal).
  void RemoveItemFromIndex(int32_t item, int32_t dbId);

  // The file a row names: path + name, or the path alone for a folder; ""
  // when the path is empty.
  static std::string RowPath(const std::string& path, const std::string& name, const std::string& flags);

  // What a file row resolves to for opening.
  enum class TOpenTarget { Missing, File, ArchiveMember, Archive };
  // `extracted` receives the temporary file of a zip member.
  static TOpenTarget ResolveForOpen(const std::string& rowPath, const std::string& name, bool isFolder,
                                    std::string& target);

 private:
  std::string Text(const std::string& key, const std::string& fallback) const;
  std::vector<int32_t> SelectedInList();
  std::string Field(int32_t dbId, int field, int32_t item);
  bool IsFolderRow(int32_t dbId, int32_t item);
  // The selected rows on the Attachments tab stand for their e-mails.
  std::vector<int32_t> SelectedEmails();
  void ShowMailEditFailures(const std::vector<std::string>& failures);

  TItemCommandsEnv env_;
};

}  // namespace j8
