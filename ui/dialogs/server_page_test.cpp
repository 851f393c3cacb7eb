// The options dialog's Server page and the privacy warning, driven as a
// person would: the switch acts at once and warns, the port and the network
// box are editable only where a server exists and go to it on Apply, and
// the node goes when the document converter is missing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <filesystem>

#include "scan/conduit.h"
#include "scan/scanner_host.h"
#include "ui/dialogs/dialog_test_fixture.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/server_warning_form.h"

namespace j8 {
namespace {

// A test calls InstallServer to get a fake server; without that call the page finds none. The
// fakes record what the page sends in the members below, which the tests then compare.
class ServerPageTest : public testing::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ResetVarConduitsForTesting();
  }
  void TearDown() override {
    // The installed callbacks hold this fixture's address, so they are dropped before it is
    // destroyed; left in place, a later test's form would call into a dead object.
    OptionsSeams().Server = {};
    DialogTest::TearDown();
  }
  // Has to run before the form is built, because the tests check the state of the controls
  // straight after construction. Available stays unset here, and the test that needs it adds it.
  void InstallServer() {
    TOptionsSeams::TServerSeams& s = OptionsSeams().Server;
    s.Running = [this] { return running_; };
    // SetMode writes the flag that Running reads back, so the status text and the button caption
    // can follow the switch as they would with a real server.
    s.SetMode = [this](bool on) { running_ = on; };
    s.ShowWarning = [this] { ++warnings_; };
    s.SetPort = [this](int port) { port_ = port; };
    s.SetLocalOnly = [this](bool local) { local_ = local; };
  }
  static bool HasServerNode(TOptionsForm2& form) {
    // The iterator also visits nested items, so the node is found at whatever depth it sits.
    for (QTreeWidgetItemIterator it(&form.Tree()); *it; ++it)
      if ((*it)->text(0) == "Server") return true;
    return false;
  }

  ScopedThreadRole ui_{ThreadRole::UI};
  bool running_ = false;
  int warnings_ = 0;
  int port_ = 0;
  // Starts as true so that a false seen later can only have come from SetLocalOnly.
  bool local_ = true;
};

TEST_F(ServerPageTest, WithoutAServerNothingOnThePageCanBeChanged) {
  TOptionsForm2 form(0, 0, false);
  ASSERT_TRUE(HasServerNode(form));
  EXPECT_EQ(form.Control<QLabel>("ServerStatus")->text(), "Server mode is not available in this version.");
  for (const char* name : {"ToggleServer", "ServerPort", "ServerAllowNetwork"})
    EXPECT_FALSE(form.Control<QWidget>(name)->isEnabled()) << name;
  // Apply with the fields disabled must not write a port, not even a default one, so the key has
  // to stay absent.
  form.ApplyClick();
  EXPECT_FALSE(AppSettings->ValueExists("General", "ServerPort"));
}

TEST_F(ServerPageTest, TheSwitchActsAtOnceAndTheFieldsGoToTheServerOnApply) {
  InstallServer();
  // Stored ahead of the constructor, which is expected to show it in the port field.
  AppSettings->WriteInteger("General", "ServerPort", 18123);
  TOptionsForm2 form(0, 0, false);
  auto* toggle = form.Control<QPushButton>("ToggleServer");
  auto* port = form.Control<QLineEdit>("ServerPort");
  auto* network = form.Control<QCheckBox>("ServerAllowNetwork");
  EXPECT_TRUE(toggle->isEnabled() && port->isEnabled() && network->isEnabled());
  EXPECT_EQ(port->text(), "18123");
  EXPECT_FALSE(network->isChecked());
  EXPECT_EQ(toggle->text(), "Enable Server Mode");
  toggle->click();
  EXPECT_TRUE(running_);
  EXPECT_EQ(warnings_, 1);
  EXPECT_EQ(form.Control<QLabel>("ServerStatus")->text(), "Server is currently running");
  EXPECT_EQ(toggle->text(), "Disable Server Mode");
  toggle->click();
  EXPECT_FALSE(running_);
  EXPECT_EQ(warnings_, 1);  // no warning when it goes off
  EXPECT_EQ(form.Control<QLabel>("ServerStatus")->text(), "Server is currently stopped");

  port->setText("18124");
  network->setChecked(true);
  form.ApplyClick();
  EXPECT_EQ(port_, 18124);
  // The box and the callback have opposite senses: allowing the network arrives as
  // SetLocalOnly(false).
  EXPECT_FALSE(local_);
  port->setText("not a port");
  // Without this reset port_ would still hold 18124; back at 0, it shows whether Apply passed on a
  // number for the unusable text.
  port_ = 0;
  form.ApplyClick();
  EXPECT_EQ(port_, 0);
}

TEST_F(ServerPageTest, WithoutTheConverterTheNodeGoes) {
  InstallServer();
  OptionsSeams().Server.Available = [] { return false; };
  TOptionsForm2 form(0, 0, false);
  EXPECT_FALSE(HasServerNode(form));
  // Apply must also work when the page was left out, and must send no port.
  form.ApplyClick();
  EXPECT_EQ(port_, 0);
}

TEST_F(ServerPageTest, ThePrivacyWarningRemembersNotToShowAgain) {
  {
    TServerWarningForm form;
    EXPECT_EQ(form.Dialog().windowTitle(), "Privacy Warning!");
    EXPECT_NE(form.Dialog().findChild<QPushButton*>("OkayButton"), nullptr);
    form.OkayButtonClick();
    // The fallback is the opposite of the expected value here and in the second read below, so a
    // setting that was never written fails the test.
    EXPECT_TRUE(AppSettings->ReadBool("General", "ShowServerWarning", false));
  }
  TServerWarningForm form;
  form.DontShowAgainCheck().setChecked(true);
  form.OkayButtonClick();
  EXPECT_FALSE(AppSettings->ReadBool("General", "ShowServerWarning", true));
  ShowServerWarning();  // shown no more: returns at once
}

}  // namespace
}  // namespace j8
