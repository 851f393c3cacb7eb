// The preview pane in the real main window on a private X display, over the
// real engine and real files made here (PDF, HTML, .docx, text, JPEG, MP3):
// selecting each row shows it in the right view with the search's words
// marked, the hits step forward and back, a mark is drawn where its word
// is, damaged files show a message or nothing, and a page's remote content
// stays off unless remote pictures are allowed.
#include <gtest/gtest.h>

#include <poppler-qt6.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPrinter>
#include <poppler-qt6.h>
#include <QLineEdit>
#include <QPrinter>
#include <QSplitter>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "base/temp_file.h"
#include "extractor/test_documents.h"
#include "index/all_db.h"
#include "index/contact.h"
#include "index/pim_databases.h"
#include "mail/attachment_file.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "index/engine_test_support.h"
#include "platform/sys/clock.h"
#include "preview/browser_view.h"
#include "preview/document_text.h"
#include "preview/preview_pane.h"
#include "preview/test_display.h"
#include "ui/commands/print_commands.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "services/identity.h"
#include "testing/http_fixture.h"
#include "ui/list/list_pane_widget.h"
#include "ui/list/row_painter.h"
#include "ui/commands/print_commands.h"
#include "ui/commands/result_commands.h"
#include "ui/main/main_form.h"
#include "ui/tabs/tab_helpers.h"

namespace j8::test {
namespace {
namespace fs = std::filesystem;


void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An MP3: an ID3v2.3 tag with a title, then a few silent MPEG frames.
std::string MakeMp3(const std::string& title) {
  std::string frame = "TIT2";
  const std::string value = std::string(1, '\0') + title;
  for (int s : {24, 16, 8, 0}) frame += char((value.size() >> s) & 0xFF);
  frame += std::string(2, '\0') + value;
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  const size_t n = frame.size();
  for (int s : {21, 14, 7, 0}) tag += char((n >> s) & 0x7F);
  std::string mp3 = tag + frame;
  for (int i = 0; i < 8; ++i) mp3 += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
  return mp3;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The hit elements of the browser's page: "count|first text".
std::string BrowserMarks(TMyBrowser* b) {
  QString answer;
  bool done = false;
  b->RunOwnScript(
      "(function(){var e=document.querySelectorAll('[data-j8hit]');"
      "return e.length+'|'+(e.length?e[0].textContent:'')+'|'+(e.length?getComputedStyle(e[0]).fontWeight:'');})()",
      [&](const QVariant& v) {
        answer = v.toString();
        done = true;
      });
  WaitUntil([&] { return done; });
  return answer.toStdString();
}

class PreviewE2E : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    if (!kBrowserRuns) return;
    ASSERT_TRUE(TestDisplay::StartForBrowser()) << "Xvfb could not start";
  }
  void SetUp() override {
    if (!kBrowserRuns) GTEST_SKIP() << "the browser does not run in a sanitizer build";
    EngineTest::SetUp();
    files_ = (sandbox_.Root() / "files").string();
    fs::create_directories(files_);
    fs::create_directories(DataFolder());
    DataPath = DataFolder();
  }
  void TearDown() override {
    if (!kBrowserRuns) return;
    form_.reset();
    db_.reset();
    ReleaseSearchConduits();
    DataPath.clear();
    EngineTest::TearDown();
  }
  void Index(const std::vector<std::string>& names, const std::vector<TIndexItem*>& attachments = {}) {
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
    db_->LoadNow();
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    for (TIndexItem* a : attachments) ASSERT_EQ(db_->AddToIndex(token.Get(), *a, false), iarKeptAll);
    for (const std::string& name : names) {
      // A name ending in "/" is a folder, whose item holds itself as its path.
      const bool folder = name.ends_with('/');
      TFileRecord r;
      r.Name = folder ? name.substr(0, name.size() - 1) : name;
      r.Path = files_ + "/" + (folder ? name : "");
      r.TypeText = folder ? "File (folder)" : "File";
      r.Flags = folder ? "001" : "000";
      r.Size = 1;
      r.Date = 46000.5;
      ASSERT_EQ(db_->AddToIndex(token.Get(), r, false), iarKeptAll) << name;
    }
    TMainFormOptions o;
    o.FirstTabId = kTabFiles;
    o.Text = text_;
    o.PreviewPaneFactory = [this](QWidget* parent) { return pane_ = new TPreviewPane(parent); };
    form_ = std::make_unique<TMainForm>(o);
    form_->resize(1200, 800);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  TListPane& List() { return *static_cast<TListPane*>(form_->ListPaneWidget()); }
  void Search(const char* text) {
    form_->SearchBox()->lineEdit()->setFocus();
    QTest::keyClicks(form_->SearchBox()->lineEdit(), text);
  }
  // Whether the pane shows the file or folder (a folder's name ends in "/").
  bool Shows(const std::string& path) {
    const std::string& shown = pane_->Viewer().CurrentFile();
    return shown == path || shown == path + "/";
  }
  // Moves the selection down one row and waits for the pane to show it.
  std::string Next() {
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_Down);
    const int32_t item = List().Model().FocusedItem();
    std::string name;
    {
      DBAccessLockHold hold;
      name = db_->GetFieldString(2, item);
    }
    EXPECT_TRUE(WaitUntil([&] { return Shows(files_ + "/" + name); })) << name;
    return name;
  }

  std::string files_;
  std::function<std::string(const std::string&)> text_;
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TMainForm> form_;
  TPreviewPane* pane_ = nullptr;
};

TEST_F(PreviewE2E, EveryKindIsShownWithItsHitsMarked) {
  Write(files_ + "/alpha.pdf", extract::test::MakePdf("the alpha page"));
  Write(files_ + "/alpha.html", "<html><body><p>An <b>alpha</b> in HTML.</p></body></html>");
  Write(files_ + "/alpha.docx", extract::test::MakeDocx("docx alpha text"));
  Write(files_ + "/alpha.txt", "plain alpha and alpha again\n");
  {
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(QColor(10, 120, 200));
    ASSERT_TRUE(img.save(QString::fromStdString(files_ + "/alpha.jpg"), "JPG"));
  }
  Write(files_ + "/alpha.mp3", MakeMp3("Alpha Song"));
  fs::create_directories(files_ + "/alpha folder");
  Write(files_ + "/alpha folder/inside.txt", "x");
  Index({"alpha.pdf", "alpha.html", "alpha.docx", "alpha.txt", "alpha.jpg", "alpha.mp3", "alpha folder/"});
  Search("alpha");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 7; }));
  // The first row is shown before anything is selected.
  ASSERT_TRUE(WaitUntil([&] { return !pane_->Viewer().CurrentFile().empty(); }));
  // A search that finds nothing leaves the pane empty, also with a row
  // selected; the row comes back with the hits.
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Home);
  ASSERT_GE(List().Model().FocusedItem(), 0);
  Search("zzz");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return pane_->Viewer().CurrentFile().empty(); })) << pane_->Viewer().CurrentFile();
  for (int i = 0; i < 3; ++i) QTest::keyClick(form_->SearchBox()->lineEdit(), Qt::Key_Backspace);
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 7; }));
  ASSERT_TRUE(WaitUntil([&] { return !pane_->Viewer().CurrentFile().empty(); }));
  QTest::keyClick(&List(), Qt::Key_Home);

  TFileViewer& v = pane_->Viewer();
  std::set<std::string> seen;
  for (int row = 0; row < 7; ++row) {
    const std::string name = row == 0 ? [&] {
      List().setFocus();
      QTest::keyClick(&List(), Qt::Key_Home);
      QTest::keyClick(&List(), Qt::Key_Up);
      const int32_t item = List().Model().FocusedItem();
      DBAccessLockHold hold;
      std::string n = db_->GetFieldString(2, item);
      return n;
    }() : Next();
    if (row == 0) {
      ASSERT_TRUE(WaitUntil([&] { return Shows(files_ + "/" + name); })) << name;
    }
    seen.insert(name);
    const std::string ext = fs::path(name).extension().string();
    SCOPED_TRACE(name);
    if (ext == ".pdf") {
      ASSERT_EQ(v.ActiveView(), 1);
      ASSERT_TRUE(WaitUntil([&] { return !v.Viewer()->HitsPending(); }));  // searched in the background
      EXPECT_EQ(v.Viewer()->HitTexts(), std::vector<std::string>{"alpha"});
      // The mark is drawn where the word is: inside its box the page is the
      // highlight colour, just left of it the page's white.
      QApplication::processEvents();
      const std::vector<QRect> rects = v.Viewer()->PageHitRects();
      ASSERT_EQ(rects.size(), 1u);
      const QImage page = v.Viewer()->PageLabel()->pixmap().toImage();
      const QRect r = rects[0];
      const QColor want = HighlightBrushColor(0);
      int marked = 0;
      for (int y = r.top() + 1; y < r.bottom(); ++y)
        for (int x = r.left() + 1; x < r.right(); ++x)
          if (QColor(page.pixel(x, y)) == want) ++marked;
      EXPECT_GT(marked, r.width() * r.height() / 4) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
      if (const char* shot = std::getenv("J8_PREVIEW_SHOT")) page.save(shot);
      EXPECT_EQ(QColor(page.pixel(std::max(0, r.left() - 40), r.center().y())), QColor(Qt::white));
      EXPECT_TRUE(v.GoToHit(true));
    } else if (ext == ".txt") {
      ASSERT_EQ(v.ActiveView(), 1);
      EXPECT_EQ(v.Viewer()->HitTexts(), (std::vector<std::string>{"alpha", "alpha"}));
      EXPECT_EQ(v.Viewer()->CurrentHit(), 0);
      v.GoToHit(true);
      EXPECT_EQ(v.Viewer()->CurrentHit(), 1);
      v.GoToHit(true);
      EXPECT_EQ(v.Viewer()->CurrentHit(), 0);
      v.GoToHit(false);
      EXPECT_EQ(v.Viewer()->CurrentHit(), 1);
      EXPECT_EQ(v.Viewer()->TextEdit()->textCursor().position(), 16);
    } else if (ext == ".docx") {
      ASSERT_EQ(v.ActiveView(), 1);
      ASSERT_TRUE(WaitUntil([&] { return v.Viewer()->HitCount() > 0; }));
      EXPECT_EQ(v.Viewer()->HitTexts(), std::vector<std::string>{"alpha"});
      EXPECT_NE(v.Viewer()->TextEdit()->toPlainText().toStdString().find("docx alpha text"), std::string::npos);
    } else if (ext == ".html") {
      ASSERT_EQ(v.ActiveView(), 2);
      EXPECT_EQ(v.BrowserHits(), std::vector<std::string>{"alpha"});
      // Loaded, and the first hit is made current (bold) by our own script.
      ASSERT_TRUE(WaitUntil([&] { return BrowserMarks(v.Browser()).rfind("1|alpha|7", 0) == 0; }))
          << BrowserMarks(v.Browser());
    } else if (ext == ".jpg") {
      ASSERT_EQ(v.ActiveView(), 3);
      ASSERT_TRUE(WaitUntil([&] { return v.PictureReady(); }));
      const QPixmap pix = v.Picture()->pixmap();
      ASSERT_FALSE(pix.isNull());
      EXPECT_LE(pix.width(), v.width());
      EXPECT_LE(pix.height(), v.height());
    } else if (name == "alpha folder") {
      // Our own listing of the folder.
      ASSERT_EQ(v.ActiveView(), 2);
      EXPECT_NE(ReadAll(DataPath + "/folderview.html").find("<td>inside.txt</td>"), std::string::npos);
    } else if (ext == ".mp3") {
      ASSERT_EQ(v.ActiveView(), 2);
      const std::string page = ReadAll(DataPath + "/mediaview.html") + ReadAll(DataPath + "/mediaDontView.html");
      EXPECT_NE(page.find("<tr><td>Title: </td><td>Alpha Song</td></tr>"), std::string::npos) << page;
    }
  }
  EXPECT_EQ(seen.size(), 7u);
}

// An empty music file has nothing to play: the pane says so, with the
// player on or off.
TEST_F(PreviewE2E, AnEmptyMediaFileSaysItIsEmpty) {
  Index({});
  Write(files_ + "/empty.mp3", "");
  TFileViewer& v = pane_->Viewer();
  for (bool player : {false, true}) {
    v.ShowFile(files_ + "/empty.mp3", player, false, pkChoose);
    EXPECT_EQ(v.Viewer()->Message().toStdString(), "This file is empty.") << player;
  }
}

TEST_F(PreviewE2E, DamagedFilesShowAMessageOrNothing) {
  const std::string pdf = extract::test::MakePdf("broken alpha");
  Write(files_ + "/alpha cut.pdf", pdf.substr(0, pdf.size() / 3));
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (int i = 0; i < 5000; ++i) jpeg += char(i * 31);
  Write(files_ + "/alpha junk.jpg", jpeg);
  std::string mp3 = MakeMp3("x");
  mp3[9] = 0x7F, mp3[8] = 0x7F;  // a tag size far beyond the file
  Write(files_ + "/alpha tags.mp3", mp3 + std::string("TAG", 3) + std::string(20, '\xff'));
  std::string deep = "<html><body>";
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "deep alpha";
  Write(files_ + "/alpha deep.html", deep);
  Index({"alpha cut.pdf", "alpha junk.jpg", "alpha tags.mp3", "alpha deep.html"});
  Search("alpha");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 4; }));
  ASSERT_TRUE(WaitUntil([&] { return !pane_->Viewer().CurrentFile().empty(); }));
  TFileViewer& v = pane_->Viewer();
  for (int row = 0; row < 4; ++row) {
    std::string name;
    if (row == 0) {
      DBAccessLockHold hold;
      name = fs::path(v.CurrentFile()).filename().string();
    } else {
      name = Next();
    }
    SCOPED_TRACE(name);
    if (name == "alpha junk.jpg") {
      ASSERT_TRUE(WaitUntil([&] { return v.PictureReady(); }));
    }
    if (name == "alpha deep.html") {
      EXPECT_EQ(v.BrowserHits(), std::vector<std::string>{"alpha"});
    }
    // The window still answers.
    bool alive = false;
    QTimer::singleShot(0, [&] { alive = true; });
    EXPECT_TRUE(WaitUntil([&] { return alive; }));
  }
}

// A picture whose decoding raises leaves the box without a picture, is
// offered to the makers, and the window goes on; a picture that is merely
// unreadable offers nothing.
TEST_F(PreviewE2E, APictureWhoseDecodingRaisesIsOfferedToSend) {
  std::vector<std::string> offered;
  SetOfferToSend([&](const std::string& file) {
    offered.push_back(file);
    return false;
  });
  SetPictureDecoderForTesting([](const std::string& file, QSize) -> QImage {
    if (file.find("raises") != std::string::npos) throw std::bad_alloc();
    return QImage();
  });
  TFileViewerEnv env;
  env.DataPath = DataFolder();
  TFileViewer v(env, nullptr);
  v.resize(400, 300);
  Write(files_ + "/raises.jpg", "\xFF\xD8\xFF");
  Write(files_ + "/unreadable.jpg", "not a picture");
  for (const char* name : {"raises.jpg", "unreadable.jpg"}) {
    v.ShowFile(files_ + "/" + name, false, false, pkChoose);
    ASSERT_EQ(v.ActiveView(), 3);
    ASSERT_TRUE(WaitUntil([&] { return v.PictureReady(); }));
    EXPECT_TRUE(v.Picture()->pixmap().isNull());
  }
  SetPictureDecoderForTesting(nullptr);
  SetOfferToSend(nullptr);
  EXPECT_EQ(offered, std::vector<std::string>{files_ + "/raises.jpg"});
}

// The pane's own viewer without the window: a large page shows its start
// first and then the whole with every mark; a folder shows our listing;
// a .docx is read by the confined extraction process; a document still
// being read when the next is shown never overwrites it.
TEST_F(PreviewE2E, LargePagesFoldersAndDocumentsThroughTheProcess) {
  TFileViewerEnv env;
  env.DataPath = DataFolder();
  env.AppDir = ProgramFolder();
  env.FindHits = [](const std::u16string& text) {
    TTermHits h{0, {}};
    for (size_t at = text.find(u"alpha"); at != std::u16string::npos; at = text.find(u"alpha", at + 1))
      h.positions.push_back({int32_t(at + 1), 5, pifFirstSubTerm | pifLastSubTerm});
    return h.positions.empty() ? std::vector<TTermHits>{} : std::vector<TTermHits>{h};
  };
  TFileViewer v(env, nullptr);
  v.resize(600, 400);
  v.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));

  std::string big = "<html><body><p>alpha at the start</p>";
  while (big.size() < (700u << 10)) big += "<p>filler text of a long page</p>\n";
  big += "<p>alpha at the end</p></body></html>";
  Write(files_ + "/big.html", big);
  v.ShowFile(files_ + "/big.html", false, false, pkChoose);
  EXPECT_EQ(v.BrowserHits(), std::vector<std::string>{"alpha"});  // the start's mark
  ASSERT_TRUE(WaitUntil([&] { return v.BrowserHits().size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return BrowserMarks(v.Browser()).rfind("2|alpha|", 0) == 0; }))
      << BrowserMarks(v.Browser());
  EXPECT_TRUE(v.GoToHit(true));
  EXPECT_EQ(v.BrowserCurrentHit(), 1);

  fs::create_directories(files_ + "/folder/sub");
  Write(files_ + "/folder/b <&> name.txt", "x");
  v.ShowFile(files_ + "/folder", false, false, pkChoose);
  ASSERT_EQ(v.ActiveView(), 2);
  const std::string listing = ReadAll(DataFolder() + "/folderview.html");
  EXPECT_NE(listing.find("<td>sub/</td>"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<td>b &lt;&amp;&gt; name.txt</td>"), std::string::npos) << listing;
  EXPECT_LT(listing.find("sub/"), listing.find("name.txt"));  // folders first

  Write(files_ + "/process.docx", extract::test::MakeDocx("read by the process alpha"));
  v.ShowFile(files_ + "/process.docx", false, false, pkChoose);
  ASSERT_TRUE(WaitUntil([&] { return v.Viewer()->HitCount() > 0; }));
  EXPECT_NE(v.Viewer()->TextEdit()->toPlainText().toStdString().find("read by the process alpha"), std::string::npos);

  Write(files_ + "/damaged.docx", extract::test::MakeDocx("cut").substr(0, 40));
  v.ShowFile(files_ + "/damaged.docx", false, false, pkChoose);
  ASSERT_TRUE(WaitUntil([&] { return v.Viewer()->Message() == "This file's text cannot be shown."; }))
      << v.Viewer()->Message().toStdString();

  Write(files_ + "/late.docx", extract::test::MakeDocx("late alpha alpha alpha"));
  Write(files_ + "/now.txt", "now alpha\n");
  v.ShowFile(files_ + "/late.docx", false, false, pkChoose);
  v.ShowFile(files_ + "/now.txt", false, false, pkChoose);
  // The docx's read ends (cancelled) and its answer, were it not dropped,
  // would have been handed over right after.
  ASSERT_TRUE(WaitUntil([&] { return DocumentTextReadsRunning() == 0; }));
  QTest::qWait(100);
  EXPECT_EQ(v.Viewer()->HitCount(), 1);
  EXPECT_NE(v.Viewer()->TextEdit()->toPlainText().toStdString().find("now alpha"), std::string::npos);
}

// In a document Ctrl+F finds a text, F3 the next place and Shift+F3 the one
// before, round the end; with auto-scroll off a document opens at its start.
TEST_F(PreviewE2E, TheDocumentFindsTextAndFollowsAutoScroll) {
  Write(files_ + "/alpha find.txt", "alpha first\nbeta one\nmiddle\nbeta two\nalpha last\n");
  Index({"alpha find.txt"});
  Search("alpha");
  ASSERT_TRUE(WaitUntil([&] { return Shows(files_ + "/alpha find.txt"); }));
  TDocumentView* doc = pane_->Viewer().Viewer();
  ASSERT_TRUE(WaitUntil([&] { return doc->HitCount() == 2; }));
  EXPECT_EQ(doc->CurrentHit(), 0) << "auto-scroll shows the first hit";
  doc->AskFindText = [](QString& text) {
    text = "BETA";
    return true;
  };
  auto at = [&] { return doc->TextEdit()->textCursor().selectionStart(); };
  const int one = static_cast<int>(std::string("alpha first\n").size());
  const int two = static_cast<int>(std::string("alpha first\nbeta one\nmiddle\n").size());
  QTest::keyClick(doc, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(at(), one);
  EXPECT_EQ(doc->LastFindText(), "BETA");
  QTest::keyClick(doc, Qt::Key_F3);
  EXPECT_EQ(at(), two);
  QTest::keyClick(doc, Qt::Key_F3);
  EXPECT_EQ(at(), one) << "round the end";
  QTest::keyClick(doc, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(at(), two) << "backwards round the start";
  EXPECT_FALSE(doc->FindText("gamma", true));
  EXPECT_EQ(at(), two) << "a text not found leaves the place";

  GetScannerVarConduit(true)->SetAutoScroll(false);
  pane_->Viewer().Clear();
  form_->UpdateRightPane(true);
  EXPECT_TRUE(WaitUntil([&] { return doc->HitCount() == 2; }));
  EXPECT_EQ(doc->CurrentHit(), -1) << "marked, not scrolled to";
  GetScannerVarConduit(true)->SetAutoScroll(true);
}

// Ctrl+P in the document shown prints it (the window's key filter keeps
// the key from the views, which never print by themselves).
TEST_F(PreviewE2E, CtrlPInTheDocumentPrintsIt) {
  Write(files_ + "/alpha print.txt", "alpha printed words\n");
  Index({"alpha print.txt"});
  Search("alpha");
  ASSERT_TRUE(WaitUntil([&] { return Shows(files_ + "/alpha print.txt"); }));
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Home);
  ASSERT_TRUE(WaitUntil([&] { return form_->Commands().Action("PrintFilesButton")->isEnabled(); }));
  const std::string pdf = files_ + "/out.pdf";
  int dialogs = 0;
  SetPrintDialogHook([&](QPrinter& p) {
    ++dialogs;
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  TDocumentView* doc = pane_->Viewer().Viewer();
  doc->TextEdit()->setFocus();
  QTest::keyClick(doc->TextEdit(), Qt::Key_P, Qt::ControlModifier);
  SetPrintDialogHook(nullptr);
  EXPECT_EQ(dialogs, 1);
  std::unique_ptr<Poppler::Document> printed = Poppler::Document::load(QString::fromStdString(pdf));
  ASSERT_TRUE(printed && printed->numPages() >= 1);
  EXPECT_NE(printed->page(0)->text(QRectF()).toStdString().find("printed words"), std::string::npos);
}

// The View menu's places of the preview: right, below, off, the preview
// alone and back.
TEST_F(PreviewE2E, ThePreviewMovesRightBottomOffAndBack) {
  Index({});
  auto* split = form_->findChild<QSplitter*>("ListPreviewSplitter");
  ASSERT_TRUE(split);
  QWidget* list = split->widget(0);
  QWidget* preview = split->widget(1);
  const struct {
    int layout;
    Qt::Orientation orientation;
    bool list_shown, preview_shown;
  } cases[] = {
      {TMainForm::kPreviewBottom, Qt::Vertical, true, true},
      {TMainForm::kPreviewOff, Qt::Vertical, true, false},
      {TMainForm::kPreviewRight, Qt::Horizontal, true, true},
      {TMainForm::kPreviewOnly, Qt::Horizontal, false, true},
  };
  for (const auto& c : cases) {
    form_->SetPreviewLayout(c.layout);
    EXPECT_EQ(form_->PreviewLayout(), c.layout);
    EXPECT_EQ(split->orientation(), c.orientation) << c.layout;
    EXPECT_EQ(list->isVisible(), c.list_shown) << c.layout;
    EXPECT_EQ(preview->isVisible(), c.preview_shown) << c.layout;
  }
  // The results pane comes back in the layout it had.
  form_->ToggleResultsPane();
  EXPECT_EQ(form_->PreviewLayout(), TMainForm::kPreviewRight);
  EXPECT_TRUE(list->isVisible() && preview->isVisible());
  form_->SetPreviewLayout(TMainForm::kPreviewOff);
  form_->ToggleResultsPane();  // nothing while the preview is off
  EXPECT_EQ(form_->PreviewLayout(), TMainForm::kPreviewOff);
  form_->SetPreviewLayout(TMainForm::kPreviewRight);
}

// An attachment row shows the attachment's file, taken from its message by
// its client, with the hits marked; the temporary copy goes when the next
// row is shown, and an attachment that cannot be had says so.
TEST_F(PreviewE2E, AttachmentRowsShowTheirFile) {
  int copies = 0;
  std::string last_copy;
  SetAttachmentFileSource("Mozilla", [&](int32_t item, bool) -> std::string {
    if (db_->GetFieldString(mailfield::kName, item) != "alpha notes.txt") return "";
    ++copies;
    last_copy = GetTempFolder() + "copy " + std::to_string(copies) + " alpha notes.txt";
    Write(last_copy, "attached alpha text\n");
    return last_copy;
  });
  TAttachment notes, gone;
  notes.Client = gone.Client = "Mozilla";
  notes.FileName = "alpha notes.txt";
  gone.FileName = "alpha gone.txt";
  notes.ParentUid = gone.ParentUid = 1;
  Write(files_ + "/alpha zz.txt", "alpha\n");
  Index({"alpha zz.txt"}, {&notes, &gone});
  form_->Header().SelectTab(kTabAttachment, false);
  Search("alpha");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 2; })) << "the attachments, not the file";
  TFileViewer& v = pane_->Viewer();
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Home);
  for (int row = 0; row < 2; ++row) {
    if (row) QTest::keyClick(&List(), Qt::Key_Down);
    const int32_t item = List().Model().FocusedItem();
    const std::string name = db_->GetFieldString(mailfield::kName, item);
    SCOPED_TRACE(name);
    if (name == "alpha notes.txt") {
      ASSERT_TRUE(WaitUntil([&] { return !last_copy.empty() && v.CurrentFile() == last_copy; }))
          << v.CurrentFile();
      EXPECT_TRUE(WaitUntil([&] { return v.Viewer()->HitTexts() == std::vector<std::string>{"alpha"}; }));
    } else {
      ASSERT_EQ(name, "alpha gone.txt");
      ASSERT_TRUE(WaitUntil([&] { return v.Viewer()->Message().startsWith("Unable to locate the attachment alpha gone.txt."); }))
          << v.Viewer()->Message().toStdString();
    }
  }
  // The file on the Files tab: the attachment's copy goes when it is shown.
  form_->Header().SelectTab(kTabFiles, false);
  Search("alpha");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 1; }));
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Home);
  ASSERT_TRUE(WaitUntil([&] { return Shows(files_ + "/alpha zz.txt"); }));
  EXPECT_FALSE(fs::exists(last_copy)) << "the copy is removed";
  EXPECT_EQ(copies, 1);
  SetAttachmentFileSource("Mozilla", nullptr);
}

// Contacts and appointments show their item pages, notes, journal entries
// and tasks the page their database makes; a file shows the preview header
// with its columns, which e-mails and contacts do without.
TEST_F(PreviewE2E, PimRowsShowTheirPagesAndFilesTheHeader) {
  const std::string saved_app_dir = AppDir;
  AppDir = ProgramFolder();
  Write(files_ + "/quince list.txt", "quince\n");
  TContact c;
  c.ClientName = "Mozilla";
  c.Name = "Quince Baker";
  c.Email = "quince@example.org";
  c.Company = "Orchard & Co";
  c.Notes = "first line\r\nsecond <line>";
  text_ = [](const std::string& key) {
    if (key == "CONTACTS_FULL_NAME") return std::string("Full Name");
    return key.starts_with("CONTACTS_") ? std::string("Label") : std::string();
  };
  Index({"quince list.txt"}, {&c});
  TFileViewer& v = pane_->Viewer();
  Search("quince");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return Shows(files_ + "/quince list.txt"); }));
  ASSERT_NE(pane_->Header(), nullptr);
  auto header_texts = [&] {
    std::vector<std::string> texts;
    for (QLabel* l : pane_->Header()->findChildren<QLabel*>())
      if (l->isVisibleTo(pane_->Header())) texts.push_back(l->text().toStdString());
    return texts;
  };
  const std::vector<std::string> texts = header_texts();
  for (const char* want : {"Name:", "quince list.txt", "Path:", "Date/Time:", "Size:"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
  EXPECT_GT(pane_->Header()->height(), 20);

  form_->Header().SelectTab(kTabContact, false);
  Search("quince");
  ASSERT_TRUE(WaitUntil([&] { return List().Model().ItemCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return v.CurrentFile() == DataFolder() + "/contact.html"; })) << v.CurrentFile();
  EXPECT_EQ(v.ActiveView(), 2);
  EXPECT_EQ(pane_->Header(), nullptr) << "a contact shows its own head";
  const std::string page = ReadAll(DataFolder() + "/contact.html");
  for (const char* want : {"Full&nbsp;Name:</td><td class=\"v\">Quince Baker<", "quince@example.org",
                           "Orchard &amp; Co", "first line<br>second &lt;line&gt;"})
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
  EXPECT_EQ(page.find("F_"), std::string::npos) << "every label is filled";
  EXPECT_EQ(page.find("F57V"), std::string::npos);

  // The PIM databases, shown on their own tabs.
  TAppointmentsDatabase calendar(7, "Calendar", "calendar", DataFolder());
  TOTasksDatabase tasks(10, "OTasks", "otask", DataFolder());
  calendar.LoadNow();
  tasks.LoadNow();
  int32_t appt = -1, task = -1;
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(calendar.CanModifyIndex(token));
    TAppointment a;
    a.Subject = "Quince tasting";
    a.Location = "Barn <2>";
    a.StartTime = 46000.5;
    ASSERT_EQ(calendar.AddToIndex(token.Get(), a, false), iarKeptAll);
    appt = calendar.GetLastItemNum();
    plat::ComPtr<IJ8OneUse> token2;
    ASSERT_TRUE(tasks.CanModifyIndex(token2));
    TOTask t;
    t.Subject = "Pick quinces";
    ASSERT_EQ(tasks.AddToIndex(token2.Get(), t, false), iarKeptAll);
    task = tasks.GetLastItemNum();
  }
  TPreviewRequest request;
  request.TabId = request.DbId = kTabCalendar;
  request.Item = appt;
  request.Tab = form_->TabModel().GetTabInfo(kTabCalendar);
  ASSERT_NE(request.Tab, nullptr);
  pane_->ShowItem(request);
  EXPECT_EQ(v.CurrentFile(), DataFolder() + "/appt.html");
  const std::string appt_page = ReadAll(DataFolder() + "/appt.html");
  EXPECT_NE(appt_page.find("<div class=\"subject\">Quince tasting</div>"), std::string::npos) << appt_page;
  EXPECT_NE(appt_page.find("Barn &lt;2&gt;"), std::string::npos);
  EXPECT_NE(appt_page.find("2025-12-09 12:00 PM"), std::string::npos) << "dates as the column shows them";
  EXPECT_EQ(appt_page.find("Organizer:"), std::string::npos) << "a field the item has not is left out";
  request.TabId = request.DbId = kTabOTasks;
  request.Item = task;
  request.Tab = form_->TabModel().GetTabInfo(kTabOTasks);
  pane_->ShowItem(request);
  EXPECT_EQ(v.ActiveView(), 2);
  EXPECT_NE(ReadAll(v.CurrentFile()).find("Pick quinces"), std::string::npos) << v.CurrentFile();
  AppDir = saved_app_dir;
}

// A table tab's row is shown through its data file's template page, its
// fields put in escaped; without a template the pane is cleared.
TEST_F(PreviewE2E, TableRowsShowThroughTheirTemplate) {
  TAllDatabase table(kFirstTableTabId, "Orders", "orders", DataFolder());
  table.LoadNow();
  int32_t item = -1;
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(table.CanModifyIndex(token));
    TFileRecord r;
    r.Name = "<b>alpha</b> & co";
    r.Path = "/orders/";
    r.TypeText = "Row";
    r.Flags = "000";
    ASSERT_EQ(table.AddToIndex(token.Get(), r, false), iarKeptAll);
    item = table.GetLastItemNum();
  }
  const std::string data = files_ + "/orders.table";
  Write(data, "x");
  Write(data + ".template", "<html><body><p id=n><!--FIELD_3_TEXT--></p><p><!--field_40_text--></p></body></html>");
  TPreviewPane pane(nullptr);
  pane.resize(500, 400);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  TPreviewRequest request;
  request.TabId = request.DbId = kFirstTableTabId;
  request.Item = item;
  request.DataFile = data;
  request.NumCols = 4;
  pane.ShowItem(request);
  const std::string page = ReadAll(DataFolder() + "/usetemplate.html");
  EXPECT_NE(page.find("<p id=n>&lt;b&gt;alpha&lt;/b&gt; &amp; co</p><p><!--field_40_text--></p>"), std::string::npos)
      << page;
  EXPECT_EQ(pane.Viewer().ActiveView(), 2);
  fs::remove(data + ".template");
  pane.ShowItem(request);
  EXPECT_EQ(pane.Viewer().ActiveView(), 4);
}

TEST_F(PreviewE2E, RemoteContentStaysOffUnlessPicturesAreAllowed) {
  testing::HttpFixtureServer server(files_, false);
  server.SetRoute("/pixel.gif", testing::HttpRoute(200, "GIF89a"));
  const std::string base = server.BaseUrl();
  const std::string page = "<html><head><link rel=stylesheet href=\"" + base + "/style.css\">"
                           "<script src=\"" + base + "/script.js\"></script>"
                           "<script>fetch('" + base + "/fetch');</script>"
                           "<meta http-equiv=refresh content=\"0;url=" + base + "/refresh\"></head><body>"
                           "<iframe src=\"" + base + "/frame\"></iframe>"
                           "<form action=\"" + base + "/post\" method=post><input name=a value=b></form>"
                           "<p>mail body</p><img src=\"" + base + "/pixel.gif\"></body></html>";
  Write(files_ + "/mail.html", page);
  TFileViewerEnv env;
  env.DataPath = DataFolder();
  TFileViewer viewer(env, nullptr);
  viewer.resize(600, 400);
  viewer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  int loads = 0;
  viewer.Browser()->OnDocumentComplete([&](bool) { ++loads; });

  // As a file and as a mail page with pictures off: nothing reaches the
  // server (every subresource has been decided when the page completes).
  viewer.ShowFile(files_ + "/mail.html", false, false, pkChoose);
  ASSERT_TRUE(WaitUntil([&] { return loads >= 1; }));
  viewer.ShowMailPage(files_ + "/mail.html", false);
  ASSERT_TRUE(WaitUntil([&] { return loads >= 2; }));
  EXPECT_TRUE(server.Requests().empty()) << server.Requests()[0].target;
  EXPECT_GE(viewer.Browser()->RefusedRequests(), 2);  // our interceptor refused them

  // Pictures on (a new pane, so nothing the first one decided is reused):
  // exactly the picture's request.
  TFileViewer second(env, nullptr);
  second.resize(600, 400);
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  int second_loads = 0;
  second.Browser()->OnDocumentComplete([&](bool) { ++second_loads; });
  second.ShowMailPage(files_ + "/mail.html", true);
  ASSERT_TRUE(WaitUntil([&] { return second_loads >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pixel.gif");
}

}  // namespace
}  // namespace j8::test

namespace j8::test {
namespace {

// A web row (a favourite, a visited page, a web result) is shown as the web
// page itself: its script runs, its links to web addresses are followed,
// and every other address (a local file, a data: page, another handler) is
// refused, logged, and leaves the page where it was.
TEST_F(PreviewE2E, AWebRowShowsItsPageWhichGoesOnlyToWebAddresses) {
  testing::HttpFixtureServer server(files_, false);
  const std::vector<std::string> html = {"Content-Type: text/html"};
  server.SetRoute("/quokka.html",
                  testing::HttpRoute(200,
                                     "<html><head><title>Quokka page</title></head><body><p id=s>static</p>"
                                     "<script>document.getElementById('s').textContent='scripted';</script>"
                                     "</body></html>",
                                     1, false, html));
  server.SetRoute("/next.html", testing::HttpRoute(200, "<title>Next page</title><p>next</p>", 1, false, html));
  TPreviewPane pane(nullptr);
  pane.resize(600, 400);
  pane.show();
  TPreviewRequest r;
  r.TabId = kTabHistory;
  r.Item = 0;
  r.PageUrl = server.BaseUrl() + "/quokka.html";
  pane.ShowItem(r);
  TMyBrowser* b = pane.Viewer().ShownWebBrowser();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->ForWebPages());
  EXPECT_EQ(pane.Viewer().ActiveView(), 2);
  ASSERT_TRUE(WaitUntil([&] { return b->title() == "Quokka page"; })) << b->title().toStdString();
  QString text;
  b->page()->runJavaScript("document.getElementById('s').textContent", [&](const QVariant& v) { text = v.toString(); });
  ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
  EXPECT_EQ(text, "scripted") << "a web page runs its script";
  std::string url, title;
  ASSERT_NE(pane.WebPage(), nullptr);
  ASSERT_TRUE(pane.WebPage()->ShownPage(url, title));
  EXPECT_EQ(url, r.PageUrl);
  EXPECT_EQ(title, "Quokka page");

  // Moves to other schemes go nowhere, whether the page's script or the
  // browser asks for them. Another handler's scheme is refused by the
  // browser itself unless the person clicked (then the page refuses it);
  // the rest reach the page, which counts them.
  for (const std::string& target : {"j8custom:run", "file:///etc/passwd", "data:text/html,<title>Data</title>"}) {
    b->page()->runJavaScript(QString("location.href='%1'").arg(QString::fromStdString(target)));
    const int before = b->RefusedNavigations();
    const QUrl url(QString::fromStdString(target));
    b->page()->load(url);
    if (url.scheme() != "j8custom") {
      EXPECT_TRUE(WaitUntil([&] { return b->RefusedNavigations() > before; }, 5000)) << target;
      EXPECT_EQ(QUrl(b->LastRefusedNavigation()), url);
    }
    EXPECT_EQ(b->url().toString().toStdString(), r.PageUrl) << target;
    EXPECT_EQ(b->title(), "Quokka page") << target;
  }
  // A web link is followed, and the page shown is what prints.
  b->page()->runJavaScript("location.href='/next.html'");
  ASSERT_TRUE(WaitUntil([&] { return b->title() == "Next page"; }));
  const std::string pdf = files_ + "/printed.pdf";
  SetPrintDialogHook([&](QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  ASSERT_TRUE(pane.WebPage()->PrintPage());
  // (The browser prints its pages as pictures: a page is all there is to see.)
  EXPECT_TRUE(WaitUntil([&] {
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
    return doc && doc->numPages() == 1;
  }));
  SetPrintDialogHook(nullptr);

  // A row whose address is no web address is not loaded.
  r.PageUrl = "file:///etc/passwd";
  pane.ShowItem(r);
  EXPECT_EQ(pane.Viewer().ShownWebBrowser(), nullptr);
  EXPECT_EQ(pane.WebPage(), nullptr);
  EXPECT_EQ(pane.Viewer().ActiveView(), 1) << "a message instead";
}

}  // namespace
}  // namespace j8::test
