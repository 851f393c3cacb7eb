// The enabling rules of the result commands and the focus zones, as tables.
#include "ui/commands/action_enabling.h"

#include <gtest/gtest.h>

namespace j8::test {
namespace {

// Builds the selection facts for one table row, with one client name per selected row, so Facts(2,
// {"Outlook", "Eudora"}) gives Kind 2 and Count 2. Facts that client names cannot supply, such as
// OutlookInstalled or GroupTask, are left for the caller to set on the result.
TSelectionFacts Facts(int kind, const std::vector<std::string>& clients) {
  TSelectionFacts f;
  f.Kind = kind;
  f.Count = static_cast<int>(clients.size());
  // Runs for an empty list too: the "All" facts default to false and become true here when there
  // are no rows. Without this call the no-selection cases would not show that a rule also has to
  // look at Count.
  SetClientFacts(f, clients);
  return f;
}

TEST(ActionEnabling, Rules) {
  struct Case {
    const char* what;
    TSelectionFacts facts;
    // Both lists are partial: a command named in neither is not checked for that case.
    std::vector<std::string> on, off;
  };
  // Same kind and client as the "not a group task" case, so the flag alone accounts for
  // AssignButton changing from off to on.
  TSelectionFacts lotusGroupTask = Facts(10, {"Lotus"});
  lotusGroupTask.GroupTask = true;
  // No rows are selected, which separates a command that needs only Outlook installed
  // (NewNoteButton) from one that needs a row (OpenNoteButton).
  TSelectionFacts notesInstalled = Facts(8, {});
  notesInstalled.OutlookInstalled = true;
  const Case cases[] = {
      {"Outlook and Eudora e-mails",
       Facts(2, {"Outlook", "Eudora"}),
       {"NewEmailButton"},
       {"OpenMailButton", "DeleteEmailButton", "ReplyButton", "MoveEmailButton"}},
      {"one Outlook e-mail", Facts(2, {"Outlook"}), {"OpenMailButton", "ReplyButton", "MoveEmailButton", "DeleteEmailButton"}, {}},
      {"no e-mail selected: the vacuous AllOutlook is guarded",
       Facts(2, {}),
       {"NewEmailButton"},
       {"MoveEmailButton", "DeleteEmailButton", "ReplyButton", "OpenMailButton"}},
      {"one Outlook contact", Facts(6, {"Outlook"}), {"ForwardContactButton", "OpenContactButton"}, {"NewContactButton"}},
      {"Lotus task, not a group task", Facts(10, {"Lotus"}), {"OpenOTaskButton"}, {"AssignButton"}},
      {"Lotus group task", lotusGroupTask, {"AssignButton"}, {}},
      {"Outlook task", Facts(10, {"Outlook"}), {"AssignButton", "DeleteOutlookItemButton", "PrintOutlookItemButton"}, {}},
      {"Lotus notes", Facts(8, {"Lotus", "Lotus"}), {}, {"OpenNoteButton", "DeleteOutlookItemButton"}},
      {"Outlook installed: new note", notesInstalled, {"NewNoteButton"}, {"OpenNoteButton"}},
      {"two files",
       Facts(0, {"", ""}),
       {"OpenFileButton", "LocateOnDiskButton", "DeleteFilesButton", "SendFileButton", "FilePropertiesButton"},
       {"PrintFilesButton", "NewEmailButton"}},
      {"one file", Facts(0, {""}), {"PrintFilesButton", "OpenFileButton"}, {}},
      {"no file", Facts(0, {}), {}, {"OpenFileButton", "DeleteFilesButton", "PrintFilesButton"}},
      {"an OE attachment", Facts(3, {"OE"}), {"OpenAttachmentsButton", "GoToEmailButton"}, {"MoveEmailToFolderButton", "OpenAttachmentEmailButton"}},
      {"two Thunderbird e-mails: the mail files change, Outlook's own folders do not",
       Facts(2, {"Mozilla", "Mozilla"}),
       {"OpenMailButton", "DeleteEmailButton", "MarkReadButton", "MoveEmailButton", "CopyEmailButton", "DeleteFromKesp1"},
       {"CopyIntoPstEmailButton", "ViewEmailFolderButton", "ReplyButton"}},
      {"Thunderbird and Eudora e-mails", Facts(2, {"Mozilla", "Eudora"}), {"DeleteFromKesp1"},
       {"DeleteEmailButton", "MarkReadButton", "OpenMailButton"}},
      {"a Thunderbird attachment", Facts(3, {"Mozilla"}), {"OpenAttachmentEmailButton", "MoveAttachmentEmailButton"}, {}},
      {"web rows", Facts(1, {""}), {}, {"OpenFileButton", "NewEmailButton", "PrintFilesButton"}},
  };
  for (const Case& c : cases) {
    // Computed once per case. The checks below are EXPECTs, so one run reports each wrong command
    // with its case name instead of stopping at the first.
    const std::set<std::string> on = EnableActionButtons(c.facts);
    for (const std::string& n : c.on) EXPECT_TRUE(on.count(n)) << c.what << ": " << n << " should be enabled";
    for (const std::string& n : c.off) EXPECT_FALSE(on.count(n)) << c.what << ": " << n << " should be disabled";
  }
}

TEST(ActionEnabling, TemplatesAndMenusNameKnownCommands) {
  std::set<std::string> known;
  // Stored as std::string so that names are matched by their text, not by pointer.
  for (const TCommandInfo& c : ResultCommands()) known.insert(c.Name);
  for (int tab : {0, 2, 3, 6, 7, 8, 9, 10, 1, 1001}) {
    for (const TBarLink& l : ToolbarTemplate(TabToolbarName(tab)))
      if (!l.Action.empty()) EXPECT_TRUE(known.count(l.Action)) << l.Action;
    // Group lines have an empty name, and an entry with a submenu is a heading such as "Copy To",
    // so neither has to be a known command.
    for (const TBarLink& l : ContextMenuLinks(tab))
      if (!l.Action.empty() && l.Sub.empty()) EXPECT_TRUE(known.count(l.Action)) << l.Action;
  }
  // The loop above has nothing to check for an empty template or menu, so the fallback name and
  // the emptiness are asserted here.
  EXPECT_EQ(TabToolbarName(1001), "Generic Toolbar");
  EXPECT_TRUE(ToolbarTemplate("Generic Toolbar").empty());
  EXPECT_TRUE(ContextMenuLinks(1).empty());
}

TEST(FocusZones, CycleSkipsHiddenZones) {
  struct Case {
    int zone;
    bool backwards;
    // Indexed by zone number. In the third case, going back from 0 wraps to 4, passes the hidden
    // 4, 3 and 2, and stops at 1; in the last, no other zone is shown, so 0 returns itself.
    std::array<bool, 5> shown;
    int want;
  } const cases[] = {
      {0, false, {true, true, false, false, false}, 1},
      {1, false, {true, true, false, false, false}, 0},
      {0, true, {true, true, false, false, false}, 1},
      {0, true, {true, true, true, false, true}, 4},  // Shift+Tab with the favourites hidden: the searches tree
      {1, false, {true, true, true, true, true}, 2},
      {0, false, {true, false, false, false, false}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NextFocusZone(c.zone, c.backwards, c.shown), c.want) << c.zone;
}

}  // namespace
}  // namespace j8::test
