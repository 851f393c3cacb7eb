/*
 * Checks the tray notice and the attachments dialog through their real widgets, and the preview
 * header's label placement with an in-memory layout file. The dialog part compares stored settings
 * and modal results; the layout part compares exact coordinates.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>

#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"
#include "ui/dialogs/dialog_test_fixture.h"
#include "ui/dialogs/preview_header.h"
#include "ui/dialogs/small_dialogs.h"

namespace j8 {
namespace {

using SmallDialogsTest = testing::DialogTest;

TEST_F(SmallDialogsTest, TheTrayNoticeAndTheAttachmentsExplanation) {
  TAlertMinForm alert;
  alert.NoShowAgainCheck().setChecked(true);
  alert.OKButtonClick();
  EXPECT_FALSE(AppSettings->ReadBool("General", "ShowMinimizeAlert", true));

  for (const auto& [text, result] : std::map<QString, int>{{"Edit Email Indexing Options", mrOk},
                                                           {"Specify File Extensions for Content Indexing", mrYes},
                                                           {"Return to Attachments", mrCancel}}) {
    TAttachmentsIndexingDialog dialog;
    // Queued before ShowModal blocks, so the click is delivered by the dialog's own event loop.
    // The caption must match a button exactly, otherwise nothing ends the dialog and the test
    // hangs.
    QTimer::singleShot(0, &dialog.Dialog(), [&dialog, text] {
      for (auto* b : dialog.Dialog().findChildren<QPushButton*>())
        if (b->text() == text) QTest::mouseClick(b, Qt::LeftButton);
    });
    EXPECT_EQ(dialog.ShowModal(), result) << text.toStdString();
  }
}

TEST(PreviewHeaderTest, LabelsArePlacedFromTheLayoutFile) {
  const std::map<std::string, int> file = {
      {"Tab7General|NumRowsInColumn0", 3}, {"Tab7General|NumRowsInColumn1", 1},
      {"Tab7General|Column1NameXPos", 300}, {"Tab7Column0Row0|FieldNum", 5},
      {"Tab7Column0Row1|FieldNum", 99},  // no such column: the row stays empty
      {"Tab7Column0Row2|FieldNum", 2},   {"Tab7Column1Row0|FieldNum", 3},
  };
  // Section and key are joined with "|" to look up the map; an absent pair gives the caller's
  // default, as a missing ini key would.
  const TPreviewHeaderIni ini = [&](const std::string& s, const std::string& k, int def) {
    auto it = file.find(s + "|" + k);
    return it == file.end() ? def : it->second;
  };
  const std::vector<TPreviewHeaderColumn> columns = {{2, 40, 13}, {3, 30, 13}, {5, 60, 13}};
  const std::vector<TPreviewHeaderPlace> places = LayoutPreviewHeader(7, ini, columns);
  // Field 5 is column index 2 and comes first, at y 4. Field 2 follows at 19, so the unmatched row
  // between them takes no height. The 75 equals 10 + 60 + 5, with 60 the widest label of that
  // group, and 335 equals 300 + 30 + 5.
  EXPECT_EQ(places, (std::vector<TPreviewHeaderPlace>{{2, 10, 75, 4}, {0, 10, 75, 19}, {1, 300, 335, 4}}));
  // The lowest label starts at 19 and is 13 high, which gives 32.
  EXPECT_EQ(PreviewHeaderHeight(places, columns), 32);
  // A tab without a section has no labels and no height.
  EXPECT_TRUE(LayoutPreviewHeader(8, ini, columns).empty());
  EXPECT_EQ(PreviewHeaderHeight({}, columns), 0);
}

}  // namespace
}  // namespace j8
