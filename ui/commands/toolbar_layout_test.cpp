// The stored layout of the kind toolbars: what a change stores, what the next
// start reads back, and damaged stored values.
#include "ui/commands/toolbar_layout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "services/settings_safe_ini.h"
#include "testing/sandbox.h"

namespace j8::test {
namespace {

class ToolbarLayoutTest : public j8::testing::SandboxTest {
 protected:
  std::string Path() const { return (sandbox_.Root() / "barsettings.ini").string(); }
  static std::vector<std::string> Actions(const std::vector<TBarLink>& links) {
    std::vector<std::string> out;
    for (const TBarLink& l : links) out.push_back(l.Action.empty() ? "-" : l.Action);
    return out;
  }
  static TBarLink B(const std::string& action) { return ButtonLink(action); }
};

TEST_F(ToolbarLayoutTest, AChangeIsStoredPerKindAndReadBackAtTheNextStart) {
  TToolbarLayouts layouts;
  // The e-mail bar loses New and Move, gains Open Attachments (a command of
  // the e-mail context menu) and starts with Reply.
  layouts.Store("Email Toolbar", {B("ReplyButton"), B(""), B("OpenMailButton"), B("OpenEmailAttachmentsButton")});
  layouts.SetActionsVisible(false);
  {
    TSafeIni ini(Path());
    layouts.Save(ini);
  }
  TToolbarLayouts next;
  TSafeIni ini(Path());
  next.Load(ini);
  EXPECT_FALSE(next.ActionsVisible());
  const std::vector<TBarLink> mail = next.Links("Email Toolbar");
  EXPECT_EQ(Actions(mail),
            (std::vector<std::string>{"ReplyButton", "-", "OpenMailButton", "OpenEmailAttachmentsButton"}));
  EXPECT_EQ(mail[2].Caption, "Open") << "a moved button keeps its short caption";
  // Only the changed kind is stored; the others show their defined buttons.
  EXPECT_TRUE(next.Changed("Email Toolbar"));
  EXPECT_FALSE(next.Changed("Files Toolbar"));
  EXPECT_EQ(Actions(next.Links("Files Toolbar")), Actions(ToolbarTemplate("Files Toolbar")));
  EXPECT_FALSE(ini.SectionExists("Files Toolbar"));

  // Storing the defined buttons again (or Reset) forgets the change, and the
  // section goes from the file.
  next.Store("Email Toolbar", ToolbarTemplate("Email Toolbar"));
  EXPECT_FALSE(next.Changed("Email Toolbar"));
  next.Store("Notes Toolbar", {B("OpenNoteButton")});
  next.Reset();
  EXPECT_FALSE(next.Changed("Notes Toolbar"));
  next.Save(ini);
  TSafeIni again(Path());
  EXPECT_FALSE(again.SectionExists("Email Toolbar"));
  EXPECT_TRUE(again.ReadBool("Actions Toolbar", "Visible", true) == false);
}

TEST_F(ToolbarLayoutTest, DamagedStoredValuesNeverBreakABar) {
  struct Case {
    const char* what;
    const char* value;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"unknown names, other kinds' commands and repeats are dropped",
       "Bogus,OpenFileButton,ReplyButton,OpenFileButton,DeleteFilesButton",
       {"OpenFileButton", "DeleteFilesButton"}},
      {"group lines only between buttons, once", "-,-,PrintFilesButton,,-,-, DeleteFilesButton ,-",
       {"PrintFilesButton", "-", "DeleteFilesButton"}},
      {"an emptied bar stays empty", "", {}},
      {"nothing usable is an empty bar", "x,-,;", {}},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(Path(), std::ios::trunc);
      out << "[Files Toolbar]\nButtons=" << c.value << "\n[Generic Toolbar]\nButtons=OpenFileButton\n"
          << "[Nonsense]\nButtons=OpenFileButton\n[Actions Toolbar]\nVisible=maybe\n";
    }
    TSafeIni ini(Path());
    TToolbarLayouts layouts;
    layouts.Load(ini);
    EXPECT_EQ(Actions(layouts.Links("Files Toolbar")), c.expected) << c.what;
    EXPECT_TRUE(layouts.Links("Generic Toolbar").empty()) << "the generic bar has no buttons to change";
    EXPECT_TRUE(layouts.ActionsVisible()) << "a value that is no number keeps the bar shown";
    EXPECT_EQ(Actions(layouts.Links("Email Toolbar")), Actions(ToolbarTemplate("Email Toolbar")));
  }
  // A template's offer: its own buttons first, then its kind's other commands.
  const std::vector<std::string> mail = TToolbarLayouts::Offered("Email Toolbar");
  EXPECT_EQ(mail.front(), "OpenMailButton");
  EXPECT_NE(std::find(mail.begin(), mail.end(), "CopyIntoPstEmailButton"), mail.end());
  EXPECT_EQ(std::find(mail.begin(), mail.end(), "DeleteFromKesp1"), mail.end()) << "a menu item, no button";
  TToolbarLayouts layouts;
  layouts.Store("Email Toolbar", {B("CopyEmailButton")});
  EXPECT_EQ(layouts.Links("Email Toolbar")[0].Caption, "Copy To Folder...") << "not the submenu's bare \"Folder...\"";
  EXPECT_TRUE(TToolbarLayouts::Offered("Generic Toolbar").empty());
}

}  // namespace
}  // namespace j8::test
