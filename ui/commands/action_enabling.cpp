/*
 * Decides which commands a result selection allows and lists where they appear: per-kind toolbars,
 * context menus and a table of captions and shortcuts. SetClientFacts first reduces the selected
 * items' mail clients to flags, then EnableActionButtons turns those flags, the kind and the count
 * into a set of command names. The names are plain strings that tie the functions together, so a
 * renamed command has to change in every list. Apart from the command table, which is built once,
 * no state is kept between calls.
 */
#include "ui/commands/action_enabling.h"

namespace j8 {

// The All flags start true and are cleared by the first client that does not fit; AnyOE works the
// other way round. For "Outlook" and "OE" the result is AllOpenable and AnyOE true, the other
// three false. An empty list leaves the All flags true, so they say nothing about whether
// something is selected.
void SetClientFacts(TSelectionFacts& f, const std::vector<std::string>& clients) {
  f.AllOutlook = f.AllLotus = f.AllOpenable = f.AllMailFiles = true;
  f.AnyOE = false;
  for (const std::string& c : clients) {
    f.AllOutlook = f.AllOutlook && c == "Outlook";
    f.AllLotus = f.AllLotus && c == "Lotus";
    f.AnyOE = f.AnyOE || c == "OE";
    f.AllOpenable = f.AllOpenable && (c == "Outlook" || c == "Lotus" || c == "OE" || c == "Mozilla");
    f.AllMailFiles = f.AllMailFiles && c == "Mozilla";
  }
}

std::set<std::string> EnableActionButtons(const TSelectionFacts& in) {
  TSelectionFacts f = in;
  const int k = f.Kind;
  const bool mailKind = k == 2 || k == 3 || (k >= 6 && k <= 10);
  // Clears client flags left over from a mail selection when the kind has no mail client, such as
  // files (0). AllOpenable can stay, as only the rule for kind 2 reads it.
  if (!mailKind) f.AllOutlook = f.AllLotus = f.AnyOE = f.AllMailFiles = false;
  // The mail-file connector does what Outlook's does for marks, deletes,
  // moves and copies of e-mails.
  const bool changeable = f.AllOutlook || f.AllMailFiles;
  // These guard the All flags, which are also true for an empty client list. Rules for creating
  // something new leave them out, because they need no selection.
  const bool any = f.Count > 0, one = f.Count == 1;
  const bool outOrLotus = f.AllOutlook || f.AllLotus;
  std::set<std::string> on;
  // Rules only add names and never take one away, so their order does not matter. A name may stand
  // in several rules, as DeleteOutlookItemButton does, and is on when one of them holds.
  auto set = [&](bool cond, std::initializer_list<const char*> names) {
    if (cond)
      for (const char* n : names) on.insert(n);
  };
  set(k == 2 && any && f.AllOpenable, {"OpenMailButton"});
  set(k == 2, {"NewEmailButton"});
  set(k == 2 && (outOrLotus || f.AllMailFiles) && any, {"DeleteEmailButton", "DeleteEverywhere1"});
  set(k == 2 && changeable && any, {"MoveEmailButton", "CopyEmailButton", "MarkUnreadButton", "MarkReadButton"});
  set(k == 2 && f.AllOutlook && any, {"CopyIntoPstEmailButton", "ViewEmailFolderButton"});
  set(k == 2 && any, {"DeleteFromKesp1"});
  set(k == 2 && one, {"PrintEmailButton", "ReplyButton", "ReplyToAllButton", "ForwardEmailButton"});
  set(f.AttachmentsAvailable, {"OpenEmailAttachmentsButton", "GoToEmailAttachmentsButton"});
  set(k == 0 && any, {"OpenFileButton", "LocateOnDiskButton", "DeleteFilesButton", "FilePropertiesButton"});
  set((k == 0 || k == 3) && one, {"PrintFilesButton"});
  set((k == 0 || k == 3) && any, {"SendFileButton"});
  set(k == 3 && any, {"OpenAttachmentsButton"});
  set(k == 3 && changeable && any, {"OpenAttachmentEmailButton", "MoveAttachmentEmailButton"});
  set(k == 3 && !f.AnyOE && any, {"MoveEmailToFolderButton"});
  set(k == 3 && any, {"GoToEmailButton"});
  set(k == 6 && outOrLotus && any, {"OpenContactButton", "NewContactEmailButton"});
  set(k == 6 && (f.OutlookInstalled || f.NotesAvailable), {"NewContactButton"});
  set(k == 6 && f.AllOutlook && one, {"ForwardContactButton"});
  set(k == 7 && (f.OutlookInstalled || f.NotesAvailable), {"NewAppointmentButton"});
  set(k == 7 && outOrLotus && any, {"OpenAppointmentButton"});
  set(k == 8 && f.AllOutlook && any, {"OpenNoteButton"});
  set(k == 8 && f.OutlookInstalled, {"NewNoteButton"});
  set(k == 8 && f.AllOutlook && one, {"ForwardNoteButton"});
  set(k == 9 && f.AllOutlook && any, {"OpenJournalButton"});
  set(k == 9 && f.OutlookInstalled, {"NewJournalButton"});
  set(k == 9 && f.AllOutlook && one, {"ForwardJournalButton"});
  set(k == 10 && outOrLotus && any, {"OpenOTaskButton", "MarkCompleteButton"});
  set(k == 10 && (f.OutlookInstalled || f.NotesAvailable), {"NewOTaskButton"});
  set(k == 10 && outOrLotus && one, {"ForwardOTaskButton"});
  set(k == 10 && one && (f.AllOutlook || (f.AllLotus && f.GroupTask)), {"AssignButton"});
  set((k == 6 || k == 7 || k == 10) && outOrLotus && any, {"DeleteOutlookItemButton"});
  set((k == 8 || k == 9) && f.AllOutlook && any, {"DeleteOutlookItemButton"});
  set(k >= 6 && k <= 10 && one, {"PrintOutlookItemButton"});
  // For kind 2 with two Outlook e-mails, open, new, delete, move, copy and mark are on, but print,
  // reply and forward are not, since they need exactly one. With nothing selected only
  // NewEmailButton is left, plus the two attachment commands if AttachmentsAvailable is set, a
  // rule that does not look at the kind.
  return on;
}

// The tab ids are the same numbers as the kinds in EnableActionButtons. An id without a case gets
// "Generic Toolbar", for which ToolbarTemplate returns an empty list.
std::string TabToolbarName(int tabId) {
  switch (tabId) {
    case 2:
      return "Email Toolbar";
    case 6:
      return "Contacts Toolbar";
    case 0:
      return "Files Toolbar";
    case 3:
      return "Attachment Toolbar";
    case 8:
      return "Notes Toolbar";
    case 10:
      return "Outlook Tasks Toolbar";
    case 7:
      return "Calendar Toolbar";
    case 9:
      return "Journal Toolbar";
    default:
      return "Generic Toolbar";
  }
}

// Looks a toolbar up by the exact names that TabToolbarName returns; an unknown name gives an
// empty list. Entries with an empty name sit between groups and match no command. A second text is
// a shorter caption for the bar, as "Reply All" for the command's "Reply to &All".
std::vector<TBarLink> ToolbarTemplate(const std::string& name) {
  using L = std::vector<TBarLink>;
  if (name == "Email Toolbar")
    return L{{"OpenMailButton", "Open"}, {"NewEmailButton", "New"}, {"ViewEmailFolderButton"}, {""},
             {"ReplyButton"}, {"ReplyToAllButton", "Reply All"}, {"ForwardEmailButton"}, {"MoveEmailButton", "Move"},
             {""}, {"PrintEmailButton"}, {"DeleteEmailButton"}, {""}, {"MarkReadButton"}, {"MarkUnreadButton"}};
  if (name == "Files Toolbar")
    return L{{"OpenFileButton"}, {"SendFileButton"}, {""}, {"LocateOnDiskButton"}, {""}, {"PrintFilesButton"},
             {"DeleteFilesButton"}};
  if (name == "Contacts Toolbar")
    return L{{"OpenContactButton", "Open"}, {"NewContactButton", "New"}, {""}, {"ForwardContactButton", "Forward"},
             {"NewContactEmailButton", "Send Email"}, {""}, {"PrintOutlookItemButton"}, {"DeleteOutlookItemButton"}};
  if (name == "Attachment Toolbar")
    return L{{"OpenAttachmentsButton"}, {"OpenAttachmentEmailButton"}, {"SendFileButton"}, {""}, {"GoToEmailButton"},
             {"MoveEmailToFolderButton"}, {""}, {"PrintFilesButton"}};
  if (name == "Notes Toolbar")
    return L{{"OpenNoteButton"}, {"NewNoteButton"}, {"ForwardNoteButton"}, {"PrintOutlookItemButton"},
             {"DeleteOutlookItemButton"}};
  if (name == "Outlook Tasks Toolbar")
    return L{{"OpenOTaskButton"}, {"NewOTaskButton"}, {"ForwardOTaskButton"}, {"MarkCompleteButton"},
             {"AssignButton"}, {"PrintOutlookItemButton"}, {"DeleteOutlookItemButton"}};
  if (name == "Calendar Toolbar")
    return L{{"OpenAppointmentButton"}, {"NewAppointmentButton"}, {"PrintOutlookItemButton"},
             {"DeleteOutlookItemButton"}};
  if (name == "Journal Toolbar")
    return L{{"OpenJournalButton"}, {"NewJournalButton"}, {"ForwardJournalButton"}, {"PrintOutlookItemButton"},
             {"DeleteOutlookItemButton"}};
  return {};
}

// Kinds 0, 3 and 6 repeat the commands of their toolbars in the same order but are written out
// here, so a change to one list does not reach the other.
std::vector<TBarLink> ContextMenuLinks(int kind) {
  using L = std::vector<TBarLink>;
  switch (kind) {
    case 0:
      return L{{"OpenFileButton"}, {"SendFileButton"}, {""}, {"LocateOnDiskButton"}, {""}, {"PrintFilesButton"},
               {"DeleteFilesButton"}};
    case 2:
      // Longer than the e-mail toolbar: it adds the attachment commands, deleting from J8 and a
      // "Copy To" submenu. CopyToSubItem is only the parent entry and has no row in
      // ResultCommands; the two commands inside it do.
      return L{{"OpenMailButton"}, {"NewEmailButton"}, {"ViewEmailFolderButton"}, {""}, {"ReplyButton"},
               {"ReplyToAllButton"}, {"ForwardEmailButton"}, {"MoveEmailButton"}, {""}, {"MarkReadButton"},
               {"MarkUnreadButton"}, {""}, {"OpenEmailAttachmentsButton"}, {"GoToEmailAttachmentsButton"}, {""},
               {"CopyToSubItem", "Copy To", {{"CopyEmailButton"}, {"CopyIntoPstEmailButton"}}}, {""},
               {"PrintEmailButton"}, {"DeleteEmailButton"}, {"DeleteFromKesp1"}};
    case 3:
      return L{{"OpenAttachmentsButton"}, {"OpenAttachmentEmailButton"}, {"SendFileButton"}, {""},
               {"GoToEmailButton"}, {"MoveEmailToFolderButton"}, {""}, {"PrintFilesButton"}};
    case 6:
      return L{{"OpenContactButton"}, {"NewContactButton"}, {""}, {"ForwardContactButton"},
               {"NewContactEmailButton"}, {""}, {"PrintOutlookItemButton"}, {"DeleteOutlookItemButton"}};
    case 7:
    case 8:
    case 9:
    case 10:
      // These kinds use their toolbar's list as it is, so an edit in ToolbarTemplate changes both
      // places.
      return ToolbarTemplate(TabToolbarName(kind));
    default:
      return {};
  }
}

const std::vector<TCommandInfo>& ResultCommands() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Shortcuts repeat: Ctrl+O belongs to eight commands. The rules in EnableActionButtons
  // turn on at most one command per shortcut for a given kind, and a new command that reuses a key
  // has to keep to that.
  static const std::vector<TCommandInfo> commands = {
      {"OpenMailButton", "Open Email", "Ctrl+O"},
      {"NewEmailButton", "New Email", "Ctrl+N"},
      {"ViewEmailFolderButton", "Go To Folder", "Ctrl+G"},
      {"ReplyButton", "&Reply", "Ctrl+R"},
      {"ReplyToAllButton", "Reply to &All", "Shift+Ctrl+R"},
      {"ForwardEmailButton", "&Forward", "Ctrl+F"},
      {"MoveEmailButton", "Move Email to Folder...", "Shift+Ctrl+V"},
      {"PrintEmailButton", "Print...", "Ctrl+P"},
      {"DeleteEmailButton", "Delete", ""},
      {"DeleteFromKesp1", "Delete From J8", ""},
      {"MarkReadButton", "Mark &Read", "Ctrl+Q"},
      {"MarkUnreadButton", "Mark U&nread", "Ctrl+U"},
      {"OpenEmailAttachmentsButton", "Open Attachments", ""},
      {"GoToEmailAttachmentsButton", "Go To Attachments", ""},
      {"CopyEmailButton", "Folder...", ""},
      {"CopyIntoPstEmailButton", "PST File...", ""},
      {"OpenFileButton", "Open File", "Ctrl+O"},
      {"SendFileButton", "Send By Email", ""},
      {"LocateOnDiskButton", "Go To Folder", ""},
      {"FilePropertiesButton", "Properties...", ""},
      {"PrintFilesButton", "Print...", "Ctrl+P"},
      {"DeleteFilesButton", "Delete", ""},
      {"OpenAttachmentsButton", "Open File", "Ctrl+O"},
      {"OpenAttachmentEmailButton", "Open Email", ""},
      {"GoToEmailButton", "Go To Email", ""},
      {"MoveEmailToFolderButton", "Move Email To Folder...", "Shift+Ctrl+V"},
      {"MoveAttachmentEmailButton", "Move", ""},
      {"OpenContactButton", "Open Contact", "Ctrl+O"},
      {"NewContactButton", "New Contact", "Ctrl+N"},
      {"ForwardContactButton", "Forward Contact", "Ctrl+F"},
      {"NewContactEmailButton", "Send Email to Contact", ""},
      {"PrintOutlookItemButton", "Print...", "Ctrl+P"},
      {"DeleteOutlookItemButton", "Delete", ""},
      {"OpenNoteButton", "Open", "Ctrl+O"},
      {"NewNoteButton", "New", "Ctrl+N"},
      {"ForwardNoteButton", "Forward", "Ctrl+F"},
      {"OpenOTaskButton", "Open", "Ctrl+O"},
      {"NewOTaskButton", "New", "Ctrl+N"},
      {"ForwardOTaskButton", "Forward", "Ctrl+F"},
      {"MarkCompleteButton", "Mark Complete", "Ctrl+M"},
      {"AssignButton", "Assign Task", "Ctrl+I"},
      {"OpenAppointmentButton", "Open", "Ctrl+O"},
      {"NewAppointmentButton", "New", "Ctrl+N"},
      {"OpenJournalButton", "Open", "Ctrl+O"},
      {"NewJournalButton", "New Item", "Ctrl+N"},
      {"ForwardJournalButton", "Forward", "Ctrl+F"},
  };
  return commands;
}

// Looks at the four other zones in turn, wrapping at both ends, and returns the first one shown.
// If none is, the zone passed in comes back, whether it is shown or not.
int NextFocusZone(int zone, bool backwards, const std::array<bool, 5>& shown) {
  for (int step = 1; step < 5; ++step) {
    // The added 5 is for going backwards, where % gives a negative rest in C++: from zone 0 the
    // first step is -1, then -1 + 5 = 4. Forwards from zone 3 with only 0 and 3 shown, step 1
    // tries 4 and step 2 wraps to 0.
    const int z = ((zone + (backwards ? -step : step)) % 5 + 5) % 5;
    if (shown[z]) return z;
  }
  return zone;
}

}  // namespace j8
