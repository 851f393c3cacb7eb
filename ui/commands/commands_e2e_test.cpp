// The result commands in the real window, offscreen, over the real engine and
// real files in the test's home: open one and many files (with the question
// for many), open a zip member from a private temporary copy, show in
// folder, delete two files to the trash (info files written, rows gone, the
// next row selected), Shift+Delete for good, files that vanished outside the
// program or cannot be trashed, copy and drag as file URLs and text, the
// context menus and the Actions Toolbar, the main menus with their short
// cuts, and Tab moving the focus. The desktop is a recording layer (the trash
// and the permanent delete are the real ones) and the questions are answered
// by a recording message layer.
#include <gtest/gtest.h>
#include <QVBoxLayout>
#include <QTreeWidget>
#include <QDockWidget>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QPrinter>
#include <QToolBar>
#include <QListWidget>
#include <QPushButton>
#include <poppler-qt6.h>
#include <filesystem>
#include <fstream>

#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "index/contact.h"
#include "mail/attachment_file.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/mbox_actions.h"
#include "mail/mbox_files.h"
#include "mail/mozilla_scanner.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"
#include "ui/commands/desktop_services.h"
#include "ui/commands/print_commands.h"
#include "ui/commands/result_commands.h"
#include "ui/commands/toolbar_customize_form.h"
#include "ui/header/column_strip_view.h"
#include "ui/header/header_form.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"
#include "ui/saved/search_state.h"
#include "ui/saved/window_search.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;
constexpr int kNameField = 2;
constexpr uint64_t kDeadlineMs = 30000;

class RecordingDesktop : public IDesktopServices {
 public:
  std::vector<std::string> calls;
  std::set<std::string> refuseTrash;
  bool OpenPath(const std::string& p) override { return Note("open " + p); }
  bool OpenUrl(const std::string& u) override { return Note("url " + u); }
  bool ShowInFolder(const std::string& p) override { return Note("show " + p); }
  bool ShowProperties(const std::string& p) override { return Note("properties " + p); }
  bool MoveToTrash(const std::string& p, std::string& error) override {
    Note("trash " + p);
    if (refuseTrash.count(p)) {
      error = "Permission denied";
      return false;
    }
    return SystemDesktopServices().MoveToTrash(p, error);
  }
  bool DeletePermanently(const std::string& p, std::string& error) override {
    Note("delete " + p);
    return SystemDesktopServices().DeletePermanently(p, error);
  }
  bool SendFiles(const std::vector<std::string>& files) override {
    std::string s = "send";
    for (const auto& f : files) s += " " + f;
    return Note(s);
  }
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

 private:
  bool Note(const std::string& s) {
    calls.push_back(s);
    return true;
  }
};

class RecordingMessages : public IMessageUi {
 public:
  std::vector<std::string> texts;
  int answer = mrYes;
  int MessageDlg(const std::string& msg, TMsgDlgType, TMsgDlgButtons buttons, int, int) override {
    texts.push_back(msg);
    return buttons & mbYes ? answer : mrOk;
  }
  int MessageBox(TWindowHandle, const std::string& text, const std::string&, uint32_t, int d) override {
    texts.push_back(text);
    return d;
  }
  int ShowModal(TModalForm&, int d) override { return d; }
  int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType, TMsgDlgButtons, const std::string&, bool&,
                             int d) override {
    texts.push_back(msg);
    return d;
  }
  std::vector<std::string> Take() { return std::exchange(texts, {}); }
};

class CommandsTest : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  // The suite owns its application object, so Qt's font caches are freed.
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    EngineTest::SetUp();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    fs::create_directories(DataFolder());
    AppSettings = std::make_unique<TAdminIni>(DataFolder() + "/state.ini");
    AppSettings->WriteInteger("OptionalFeatures", "LargeCopies", 1);
    AppSettings->WriteInteger("OptionalFeatures", "DragAndDrop", 1);
    for (const char* tab : {"CalendarTab", "NotesTab", "JournalTab", "TasksTab"})
      AppSettings->WriteInteger("OptionalFeatures", tab, 1);
    LoadOptionalFeatures();
    SetDesktopServices(&desktop_);
    old_ui_ = SetMessageUi(&messages_);
    docs_ = (sandbox_.Home() / "docs").string() + "/";
    fs::create_directories(docs_);
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
    db_->LoadNow();
    ASSERT_TRUE(db_->IsLoadState(lsLoaded));
    // f00 .. f11 on disk, a folder row, a zip member, and a file that is not there.
    for (int i = 0; i < 12; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.txt", i);
      std::ofstream(docs_ + name) << "file " << i;
      Add(name, docs_);
    }
    WriteZip(docs_ + "arch.zip", "inner.txt", "zipped text");
    Add("inner.txt", docs_ + "arch.zip/sub/");
    Add("gone.txt", docs_);
    TMainFormOptions o;
    o.FirstTabId = kTabFiles;
    form_ = std::make_unique<TMainForm>(o);
    form_->resize(1000, 700);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 14; })) << Rows().size();
    Sort();
  }
  void TearDown() override {
    form_.reset();
    db_.reset();
    ReleaseSearchConduits();
    SetMessageUi(old_ui_);
    SetDesktopServices(nullptr);
    AppSettings.reset();
    LoadOptionalFeatures();
    EngineTest::TearDown();
  }
  void Add(const std::string& name, const std::string& path) {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    TFileRecord r;
    r.Name = name;
    r.Path = path;
    r.TypeText = "Text";
    r.Flags = "000";
    r.Size = 10;
    r.Date = 46000.5;
    ASSERT_EQ(db_->AddToIndex(token.Get(), r, false), iarKeptAll) << name;
  }
  // A zip with one stored entry.
  static void WriteZip(const std::string& file, const std::string& entry, const std::string& data) {
    std::string z;
    auto u16 = [&](uint16_t v) { z.append({char(v & 255), char(v >> 8)}); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    u32(0x04034B50), u16(10), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(data.size()), u32(data.size());
    u16(entry.size()), u16(0);
    z += entry + data;
    const uint32_t central = z.size();
    u32(0x02014B50), u16(20), u16(10), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(data.size()),
        u32(data.size());
    u16(entry.size()), u16(0), u16(0), u16(0), u16(0), u32(0), u32(0);
    z += entry;
    const uint32_t size = z.size() - central;
    u32(0x06054B50), u16(0), u16(0), u16(1), u16(1), u32(size), u32(central), u16(0);
    std::ofstream(file, std::ios::binary) << z;
  }

  TListPane& Pane() { return *static_cast<TListPane*>(form_->ListPaneWidget()); }
  TResultCommands& Commands() { return form_->Commands(); }
  std::vector<std::string> Rows() {
    std::vector<std::string> names;
    DBAccessLockHold hold;
    Pane().Model().ForEachPaintedRow([&](int, int, int32_t item) {
      if (item >= 0) names.push_back(db_->GetFieldString(kNameField, item));
    });
    return names;
  }
  template <class Pred>
  bool WaitUntil(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; QTest::qWait(5))
      if (done()) return true;
    return done();
  }
  void Sort() {  // by name, so that rows have known positions
    QTest::mouseClick(form_->StripView(kTabFiles)->Header(1), Qt::LeftButton, {}, QPoint(20, 6));
    ASSERT_TRUE(WaitUntil([&] { return !Rows().empty() && (Rows()[0] == "arch.zip" || Rows()[0] == "f00.txt"); }));
  }
  // Row y of a list position.
  QPoint RowPoint(int position) { return QPoint(60, position * Pane().Model().RowHeight() + 5); }
  void Click(int position, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(Pane().viewport(), Qt::LeftButton, mods, RowPoint(position));
  }
  int Position(const std::string& name) {
    auto rows = Rows();
    auto it = std::find(rows.begin(), rows.end(), name);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
  }
  std::string FocusedName() {
    DBAccessLockHold hold;
    const int32_t f = Pane().Pane().FocusedItem();
    return f < 0 ? "" : db_->GetFieldString(kNameField, f);
  }

  RecordingDesktop desktop_;
  RecordingMessages messages_;
  IMessageUi* old_ui_ = nullptr;
  std::string docs_;
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(CommandsTest, OpenLocateAndArchiveMembers) {
  // One file: Enter in the list opens it, no question.
  Click(Position("f03.txt"));
  QTest::keyClick(&Pane(), Qt::Key_Return);
  EXPECT_EQ(desktop_.Take(), std::vector<std::string>{"open " + docs_ + "f03.txt"});
  EXPECT_TRUE(messages_.Take().empty());

  // Ten files: the question, No opens nothing, Yes opens all ten in list order.
  Click(Position("f00.txt"));
  Click(Position("f09.txt"), Qt::ShiftModifier);
  ASSERT_EQ(Pane().Pane().SelectedCount(), 10);
  messages_.answer = mrNo;
  Commands().Action("OpenFileButton")->trigger();
  EXPECT_EQ(messages_.Take(), std::vector<std::string>{"Are you sure you want to perform this operation on 10 files?"});
  EXPECT_TRUE(desktop_.Take().empty());
  messages_.answer = mrYes;
  Commands().Action("OpenFileButton")->trigger();
  std::vector<std::string> opened = desktop_.Take();
  ASSERT_EQ(opened.size(), 10u);
  EXPECT_EQ(opened.front(), "open " + docs_ + "f00.txt");
  EXPECT_EQ(opened.back(), "open " + docs_ + "f09.txt");
  messages_.Take();

  // Go To Folder shows the file selected in the file manager.
  Click(Position("f05.txt"));
  Commands().Action("LocateOnDiskButton")->trigger();
  EXPECT_EQ(desktop_.Take(), std::vector<std::string>{"show " + docs_ + "f05.txt"});

  // A zip member opens from a private temporary copy, removed at the end.
  Click(Position("inner.txt"));
  QTest::mouseDClick(Pane().viewport(), Qt::LeftButton, {}, RowPoint(Position("inner.txt")));
  std::vector<std::string> calls = desktop_.Take();
  ASSERT_EQ(calls.size(), 1u);
  const std::string temp = calls[0].substr(5);
  EXPECT_EQ(temp.rfind(GetTempFolder(), 0), 0u) << temp;
  EXPECT_EQ(j8::testing::ReadFileForTest(temp), "zipped text");
  struct stat st {};
  ASSERT_EQ(::stat(GetTempFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  DeleteAllTempFiles();  // what the program's end runs
  EXPECT_FALSE(fs::exists(temp));

  // A row whose file was deleted outside the program: the message, and it leaves the index.
  Click(Position("gone.txt"));
  QTest::keyClick(&Pane(), Qt::Key_Return);
  EXPECT_EQ(messages_.Take(), std::vector<std::string>{"Sorry, this item has been deleted and will be removed from J8's index."});
  EXPECT_TRUE(desktop_.Take().empty());
  EXPECT_TRUE(WaitUntil([&] { return Position("gone.txt") < 0; }));
}

TEST_F(CommandsTest, DeleteToTrashForGoodAndFailures) {
  const fs::path trash = sandbox_.DataHome() / "Trash";
  // Two files: the question, both in the trash with their info files, gone
  // from the index, and the row after them selected.
  const int p = Position("f04.txt");
  Click(p);
  Click(p + 1, Qt::ControlModifier);
  messages_.answer = mrYes;
  QTest::keyClick(&Pane(), Qt::Key_Delete);
  EXPECT_EQ(messages_.Take(), std::vector<std::string>{"Are you sure you want to perform this operation on 2 files?"});
  for (const char* n : {"f04.txt", "f05.txt"}) {
    EXPECT_FALSE(fs::exists(docs_ + n));
    EXPECT_TRUE(fs::exists(trash / "files" / n)) << n;
    const fs::path info = trash / "info" / (std::string(n) + ".trashinfo");
    ASSERT_TRUE(fs::exists(info)) << n;
    EXPECT_NE(j8::testing::ReadFileForTest(info).find("Path=" + docs_ + n), std::string::npos);
  }
  EXPECT_TRUE(WaitUntil([&] { return Position("f04.txt") < 0 && Position("f05.txt") < 0; }));
  EXPECT_EQ(FocusedName(), "f06.txt");
  EXPECT_EQ(Pane().Pane().SelectedCount(), 1);

  // Shift+Delete: a question, then gone for good (not in the trash).
  Click(Position("f07.txt"));
  messages_.answer = mrNo;
  QTest::keyClick(&Pane(), Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(messages_.Take().size(), 1u);
  EXPECT_TRUE(fs::exists(docs_ + "f07.txt")) << "No keeps the file";
  messages_.answer = mrYes;
  QTest::keyClick(&Pane(), Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(messages_.Take().size(), 1u);
  EXPECT_FALSE(fs::exists(docs_ + "f07.txt"));
  EXPECT_FALSE(fs::exists(trash / "files" / "f07.txt"));
  EXPECT_TRUE(WaitUntil([&] { return Position("f07.txt") < 0; }));

  // A file that cannot be trashed: a clear message, the file and its row stay.
  const std::string locked = docs_ + "f08.txt";
  desktop_.refuseTrash.insert(locked);
  Click(Position("f08.txt"));
  QTest::keyClick(&Pane(), Qt::Key_Delete);
  std::vector<std::string> texts = messages_.Take();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("could not be deleted"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find(locked + ": Permission denied"), std::string::npos) << texts[0];
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_GE(Position("f08.txt"), 0);

  // A file deleted outside the program leaves the index with no desktop call.
  fs::remove(docs_ + "f09.txt");
  desktop_.Take();
  Click(Position("f09.txt"));
  QTest::keyClick(&Pane(), Qt::Key_Delete);
  EXPECT_TRUE(desktop_.Take().empty());
  EXPECT_TRUE(WaitUntil([&] { return Position("f09.txt") < 0; }));
}

TEST_F(CommandsTest, CopyDragMenusToolbarAndKeys) {
  // Copy: the file URLs and the text with its header line.
  Click(Position("f01.txt"));
  Click(Position("f02.txt"), Qt::ControlModifier);
  Pane().setFocus();
  QTest::keyClick(&Pane(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(clip);
  QList<QUrl> urls = clip->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_EQ(urls[0].toLocalFile().toStdString(), docs_ + "f01.txt");
  EXPECT_EQ(urls[1].toLocalFile().toStdString(), docs_ + "f02.txt");
  const std::string text = clip->text().toStdString();
  EXPECT_EQ(text.rfind("Name\tType\tDate/Time\tSize\tPath\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nf01.txt\tFile (Text)\t"), std::string::npos) << text;

  // A drag of the selection offers copy and link, never move.
  QMimeData* dragged = nullptr;
  Qt::DropActions allowed;
  Commands().DragHook = [&](QMimeData* d, Qt::DropActions a) {
    dragged = d;
    allowed = a;
    EXPECT_EQ(d->urls().size(), 2);
  };
  QTest::mousePress(Pane().viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(Position("f01.txt")));
  QMouseEvent move(QEvent::MouseMove, QPointF(RowPoint(Position("f01.txt")) + QPoint(30, 3)), QPointF(),
                   Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(Pane().viewport(), &move);
  ASSERT_TRUE(dragged);
  EXPECT_EQ(allowed, Qt::CopyAction | Qt::LinkAction);
  EXPECT_FALSE(allowed.testFlag(Qt::MoveAction));
  QTest::mouseRelease(Pane().viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(Position("f01.txt")));

  // The context menu of a file row and the Actions Toolbar of the Files tab.
  QMenu* shown = nullptr;
  Commands().PopupHook = [&](QMenu* m) {
    shown = m;
    EXPECT_EQ(Commands().Action("DeleteFilesButton")->shortcut(), QKeySequence(Qt::Key_Delete));
  };
  QTest::mouseClick(Pane().viewport(), Qt::RightButton, {}, RowPoint(Position("f03.txt")));
  ASSERT_EQ(shown, Commands().ContextMenu(kTabFiles));
  EXPECT_EQ(FocusedName(), "f03.txt") << "a right click selects the row first";
  QStringList names;
  for (QAction* a : shown->actions())
    if (!a->isSeparator()) names << a->objectName();
  EXPECT_EQ(names, QStringList({"OpenFileButton", "SendFileButton", "LocateOnDiskButton", "PrintFilesButton",
                                "DeleteFilesButton"}));
  for (const char* n : {"OpenFileButton", "LocateOnDiskButton", "DeleteFilesButton", "PrintFilesButton"})
    EXPECT_TRUE(Commands().Action(n)->isEnabled()) << n;
  EXPECT_TRUE(Commands().Action("DeleteFilesButton")->shortcut().isEmpty());
  EXPECT_EQ(Commands().ShownTemplate(), "Files Toolbar");
  EXPECT_EQ(Commands().ActionsToolbar()->actions().size(), 7);  // five buttons, two lines
  // Send By Email collects the selected files.
  Commands().Action("SendFileButton")->trigger();
  EXPECT_EQ(desktop_.Take(), std::vector<std::string>{"send " + docs_ + "f03.txt"});

  // The main menus and their short cuts.
  QStringList menus;
  for (QAction* a : form_->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&View", "&Tools", "&Actions", "&Help"}));
  const std::pair<const char*, const char*> shortcuts[] = {
      {"CutButton", "Ctrl+X"}, {"CopyButton", "Ctrl+C"}, {"PasteButton", "Ctrl+V"}, {"SelectAllButton", "Ctrl+A"},
      {"DeleteHolderButton", "Ctrl+D"}, {"OpenFileButton", "Ctrl+O"}, {"PrintFilesButton", "Ctrl+P"}};
  for (const auto& [name, keys] : shortcuts)
    EXPECT_EQ(Commands().Action(name)->shortcut(), QKeySequence(keys)) << name;
  // Ctrl+O on a selected row opens it through the toolbar's action.
  Click(Position("f02.txt"));
  ASSERT_EQ(FocusedName(), "f02.txt");
  ASSERT_TRUE(WaitUntil([&] { return Commands().Action("OpenFileButton")->isEnabled(); }));
  QTest::keyClick(&Pane(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(desktop_.Take(), std::vector<std::string>{"open " + docs_ + "f02.txt"});

  // Tab and Shift+Tab: search box and result list (this window has no
  // preview or saved-search trees); the column filters wrap around.
  form_->MoveFocusToMainSearchCombo();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form_->ListPaneWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(form_->SearchBox()->hasFocus() || form_->SearchBox()->lineEdit()->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), form_->ListPaneWidget());
  {
    // With the two trees of the saved-search pane (named as it names them)
    // the cycle runs list, favourites, searches, search box, and back.
    auto* dock = new QDockWidget(form_.get());
    auto* trees = new QWidget(dock);
    auto* lay = new QVBoxLayout(trees);
    auto* favourites = new QTreeWidget(trees);
    auto* searches = new QTreeWidget(trees);
    favourites->setObjectName("FavoriteSearchesTree");
    searches->setObjectName("SearchesTree");
    lay->addWidget(favourites);
    lay->addWidget(searches);
    dock->setWidget(trees);
    form_->addDockWidget(Qt::LeftDockWidgetArea, dock);
    dock->show();
    QApplication::processEvents();
    Pane().setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), favourites);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), searches);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(form_->SearchBox()->hasFocus() || form_->SearchBox()->lineEdit()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), searches);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), favourites);
    dock->hide();  // hidden trees leave the cycle
    Pane().setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(form_->SearchBox()->hasFocus() || form_->SearchBox()->lineEdit()->hasFocus());
    delete dock;
  }
  TColumnStripView* view = form_->StripView(kTabFiles);
  std::vector<QWidget*> edits;
  for (int c : form_->Strip(kTabFiles)->Panel().GetVisibleIds())
    if (QWidget* e = view->Header(c)->SearchEdit()) edits.push_back(e);
  ASSERT_GE(edits.size(), 2u);
  edits.back()->setFocus();
  QTest::keyClick(edits.back(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), edits.front());
  QTest::keyClick(edits.front(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), edits.back());

  // Other kinds: the Notes tab shows its template and menu; nothing selected disables Open.
  form_->HeaderWidget()->ClickTabButton(kTabNotes);
  EXPECT_EQ(Commands().ShownTemplate(), "Notes Toolbar");
  EXPECT_FALSE(Commands().Action("OpenNoteButton")->isEnabled());
  ASSERT_TRUE(Commands().ContextMenu(kTabNotes));
  form_->HeaderWidget()->ClickTabButton(kTabFiles);
  EXPECT_EQ(Commands().ShownTemplate(), "Files Toolbar");
}


// A tab switch by a saved search (it applies the search's order after the
// switch) leaves one row selected and focused: Enter opens the selection
// while Delete and the status count follow the focus.
TEST_F(CommandsTest, TheCustomizedActionsToolbarIsStoredAndComesBackAtTheNextStart) {
  struct DataPathGuard {
    std::string old = DataPath;
    ~DataPathGuard() { DataPath = old; }
  } guard;
  DataPath = DataFolder();
  form_.reset();
  auto start = [&] {
    TMainFormOptions o;
    o.FirstTabId = kTabFiles;
    form_ = std::make_unique<TMainForm>(o);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  };
  start();
  auto shownBar = [&] {
    QStringList names;
    for (QAction* a : Commands().ActionsToolbar()->actions()) names << (a->isSeparator() ? "-" : a->objectName());
    return names;
  };
  ASSERT_EQ(Commands().ShownTemplate(), "Files Toolbar");
  const QStringList defined = shownBar();

  // Reached from View > Toolbars > Customize...; Cancel changes nothing.
  QAction* customize = form_->menuBar()->findChild<QAction*>("CustomizeBarsButton");
  ASSERT_TRUE(customize);
  int opened = 0;
  Commands().CustomizeHook = [&](TToolbarCustomizeForm& dialog) {
    ++opened;
    EXPECT_EQ(dialog.TemplateBox()->currentText(), "Files Toolbar") << "the shown kind's bar comes first";
    dialog.ButtonList()->setCurrentRow(1);  // Send By Email
    EXPECT_EQ(dialog.ButtonList()->currentItem()->text(), "Send By Email");
    dialog.Button("RemoveButton")->click();
    EXPECT_EQ(dialog.CommandList()->count(), 1) << "a removed button can be added back";
    dialog.ButtonList()->setCurrentRow(dialog.ButtonList()->count() - 1);  // Delete
    dialog.Button("UpButton")->click();
    return opened > 1;  // the first time Cancel, then OK
  };
  customize->trigger();
  EXPECT_EQ(shownBar(), defined);
  EXPECT_FALSE(fs::exists(DataFolder() + "/barsettings.ini"));
  customize->trigger();
  const QStringList changed = {"OpenFileButton", "-", "LocateOnDiskButton", "-", "DeleteFilesButton",
                               "PrintFilesButton"};
  EXPECT_EQ(shownBar(), changed);
  // Hiding the bar is stored as well.
  QAction* actionsVisible = nullptr;
  for (QAction* a : form_->menuBar()->findChildren<QAction*>())
    if (a->text() == "&Actions" && a->isCheckable()) actionsVisible = a;
  ASSERT_TRUE(actionsVisible);
  actionsVisible->trigger();
  EXPECT_FALSE(Commands().ActionsToolbar()->isVisible());

  form_.reset();
  start();
  EXPECT_EQ(shownBar(), changed);
  EXPECT_FALSE(Commands().ActionsToolbar()->isVisible());
  EXPECT_EQ(Commands().ToolbarLayouts().Links("Email Toolbar").size(), ToolbarTemplate("Email Toolbar").size());
}

TEST_F(CommandsTest, SavedSearchTabSwitchKeepsTheFocusWithTheSelection) {
  IListPane& pane = Pane().Pane();
  const std::unique_ptr<TSearchState> files = CaptureCurrentSearch(*form_);  // sorted by name
  ASSERT_GT(files->GetSortSpec().GetCount(), 0);
  Click(Position("f05.txt"));
  Click(Position("f07.txt"), Qt::ControlModifier);
  form_->HeaderWidget()->ClickTabButton(kTabEmail);
  EXPECT_EQ(pane.FirstSelected(), pane.FocusedItem());
  ASSERT_TRUE(ApplySavedSearch(*form_, *files));
  ASSERT_EQ(form_->CurrentTabId(), kTabFiles);
  EXPECT_EQ(pane.SelectedCount(), 1);
  EXPECT_GE(pane.FocusedItem(), 0);
  EXPECT_EQ(pane.FirstSelected(), pane.FocusedItem());
}

// A Thunderbird profile in the home, its messages indexed as the scanner
// indexes them, one with an attachment row.
class MailCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path base = sandbox_.Home() / ".thunderbird";
    prof_ = base / "p1.default";
    local_ = prof_ / "Mail/Local Folders";
    fs::create_directories(local_);
    std::ofstream(base / "profiles.ini") << "[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\nDefault=1\n";
    std::ofstream(prof_ / "prefs.js") << "user_pref(\"mail.server.server1.directory\", \"" << local_.string()
                                      << "\");\nuser_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
                                         "user_pref(\"mail.server.server1.type\", \"none\");\n";
    auto msg = [](const std::string& subject, const std::string& status, const std::string& extra) {
      return "From - Mon Jan  5 10:00:00 2004\nX-Mozilla-Status: " + status +
             "\nFrom: Ann <ann@example.org>\nTo: bob@example.com\nSubject: " + subject +
             "\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n" + extra + "\nbody of " + subject + "\n\n";
    };
    std::ofstream(local_ / "Inbox") << msg("alpha", "0000", "") << msg("beta", "0001", "")
                                    << msg("gamma", "0001", "X-Note: with an attachment\n");
    std::ofstream(local_ / "Trash") << "";
    auto folder = OpenNetscapeFolder("Thunderbird\\default", "Local Folders\\Inbox");
    ASSERT_TRUE(folder);
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    for (;;) {
      TEmailMessage m(true);
      m.Client = "Mozilla";
      m.Profile = "Thunderbird\\default";
      if (!folder->ReadMessage(m)) break;
      ExtractMBoxBody(m);
      if (m.Subject == "gamma") m.AttachmentNames = "notes.txt";
      ASSERT_EQ(db_->AddToIndex(token.Get(), m, true), iarKeptAll);
      if (m.Subject == "gamma") {
        TAttachment a;
        a.FileName = "notes.txt";
        a.TypeText = "Text";
        a.Client = "Mozilla";
        a.Profile = m.Profile;
        a.FolderPath = m.FolderPath;
        a.ParentUid = m.Uid;
        a.Subject = "gamma";
        ASSERT_EQ(db_->AddToIndex(token.Get(), a, true), iarKeptAll);
      }
    }
    TContact contact;
    contact.Name = "Cora Contact";
    contact.FileAs = "Contact, Cora";
    contact.Email = "cora@example.org";
    contact.ClientName = "Mozilla";
    ASSERT_EQ(db_->AddToIndex(token.Get(), contact, false), iarKeptAll);
    form_->HeaderWidget()->ClickTabButton(kTabEmail);
    // Rows are found by subject.
    ASSERT_TRUE(WaitUntil([&] { return MailPosition("alpha") >= 0 && MailPosition("gamma") >= 0; }));
  }
  std::vector<std::string> MailRows() {
    std::vector<std::string> out;
    DBAccessLockHold hold;
    Pane().Model().ForEachPaintedRow([&](int, int, int32_t item) {
      if (item >= 0) out.push_back(db_->GetFieldString(mailfield::kSubjectAll, item));
    });
    return out;
  }
  int MailPosition(const std::string& subject) {
    auto rows = MailRows();
    auto it = std::find(rows.begin(), rows.end(), subject);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
  }
  std::string SelectedSubject() {
    DBAccessLockHold hold;
    const int32_t f = Pane().Pane().FirstSelected();
    return f < 0 ? "" : db_->GetFieldString(mailfield::kSubjectAll, f);
  }
  uint16_t Status(const std::string& subject) {
    const std::string box = j8::testing::ReadFileForTest(local_ / "Inbox");
    const size_t at = box.rfind("X-Mozilla-Status: ", box.find("Subject: " + subject));
    return static_cast<uint16_t>(std::stoul(box.substr(at + 18, 4), nullptr, 16));
  }
  // A right click on a list position opens the real context menu; it is read
  // while it is up and then closed. The names of its enabled commands.
  QStringList OpenMenu(int position) {
    QStringList enabled;
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      seen = menu->isVisible();
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->isEnabled() && !a->objectName().isEmpty()) enabled << a->objectName();
      menu->close();
    });
    QTest::mouseClick(Pane().viewport(), Qt::RightButton, {}, RowPoint(position));
    EXPECT_TRUE(seen) << "no menu came up at position " << position;
    return enabled;
  }
  std::string PrintToPdf(const char* action) {
    const std::string pdf = (sandbox_.Home() / "out.pdf").string();
    fs::remove(pdf);
    SetPrintDialogHook([&](QPrinter& p) {
      p.setOutputFormat(QPrinter::PdfFormat);
      p.setOutputFileName(QString::fromStdString(pdf));
      return true;
    });
    Commands().Action(action)->trigger();
    SetPrintDialogHook(nullptr);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
    if (!doc || doc->numPages() < 1) return "(no PDF printed)";
    return doc->page(0)->text(QRectF()).toStdString();
  }
  fs::path prof_, local_;
};

TEST_F(MailCommandsTest, ContextMenusOfEveryKindOpenInTheWindow) {
  // E-mail rows of the mail-file client: its commands are on.
  const QStringList email = OpenMenu(MailPosition("alpha"));
  for (const char* n : {"OpenMailButton", "NewEmailButton", "ReplyButton", "MarkReadButton", "MoveEmailButton",
                        "PrintEmailButton", "DeleteEmailButton", "DeleteFromKesp1"})
    EXPECT_TRUE(email.contains(n)) << n << " in " << email.join(",").toStdString();
  EXPECT_FALSE(email.contains("CopyIntoPstEmailButton"));
  EXPECT_FALSE(email.contains("OpenEmailAttachmentsButton")) << "alpha has no attachments";
  EXPECT_TRUE(OpenMenu(MailPosition("gamma")).contains("GoToEmailAttachmentsButton"));
  // Each kind's row shows its kind's Actions Toolbar.
  EXPECT_EQ(Commands().ShownTemplate(), TabToolbarName(kTabEmail));

  // The attachment row, the file row, and the kinds whose tabs are empty here.
  form_->HeaderWidget()->ClickTabButton(kTabAttachment);
  ASSERT_TRUE(WaitUntil([&] { return Position("notes.txt") >= 0; }));
  const QStringList attachment = OpenMenu(Position("notes.txt"));
  for (const char* n : {"OpenAttachmentsButton", "SendFileButton", "GoToEmailButton", "PrintFilesButton"})
    EXPECT_TRUE(attachment.contains(n)) << n;
  EXPECT_EQ(Commands().ShownTemplate(), TabToolbarName(kTabAttachment));
  form_->HeaderWidget()->ClickTabButton(kTabFiles);
  ASSERT_TRUE(WaitUntil([&] { return Position("f01.txt") >= 0; }));
  EXPECT_TRUE(OpenMenu(Position("f01.txt")).contains("DeleteFilesButton"));
  // A contact row of the combined database.
  form_->HeaderWidget()->ClickTabButton(kTabContact);
  ASSERT_TRUE(WaitUntil([&] { return Position("Cora Contact") >= 0; }));
  const QStringList contact = OpenMenu(Position("Cora Contact"));
  EXPECT_EQ(Commands().CurrentKind(), kTabContact);
  EXPECT_EQ(Commands().ShownTemplate(), TabToolbarName(kTabContact));
  EXPECT_FALSE(contact.contains("OpenContactButton")) << "no client of this system opens contacts";
  // Its Print prints the row's columns.
  ASSERT_TRUE(contact.contains("PrintOutlookItemButton"));
  const std::string page = PrintToPdf("PrintOutlookItemButton");
  EXPECT_NE(page.find("Cora Contact"), std::string::npos) << page;
  // The calendar, notes, journal and tasks tabs have their own databases
  // (empty here): a right click anywhere opens the tab's menu.
  for (int tab : {kTabCalendar, kTabNotes, kTabJournal, kTabOTasks}) {
    form_->HeaderWidget()->ClickTabButton(tab);
    ASSERT_EQ(form_->CurrentTabId(), tab);
    QMenu* shown = nullptr;
    QTimer::singleShot(0, [&] {
      shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (shown) shown->close();
    });
    QTest::mouseClick(Pane().viewport(), Qt::RightButton, {}, QPoint(40, 40));
    EXPECT_EQ(shown, Commands().ContextMenu(tab)) << "tab " << tab;
    EXPECT_EQ(Commands().ShownTemplate(), TabToolbarName(tab)) << "tab " << tab;
  }
}

// An e-mail of an Outlook data file: deleting it everywhere answers that
// the data file is not changed, and the row stays; Delete From J8 removes it.
// Copying attachment rows hands over the attachments' files with the text.
TEST_F(MailCommandsTest, CopyingAttachmentRowsHandsOverTheirFiles) {
  const std::string copy = (fs::path(DataFolder()) / "notes copy.txt").string();
  SetAttachmentFileSource("Mozilla", [&](int32_t, bool) {
    std::ofstream(copy) << "attached";
    return copy;
  });
  form_->HeaderWidget()->ClickTabButton(kTabAttachment);
  ASSERT_TRUE(WaitUntil([&] { return Position("notes.txt") >= 0; }));
  Click(Position("notes.txt"));
  Pane().setFocus();
  QTest::keyClick(&Pane(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->urls().size(), 1);
  EXPECT_EQ(clip->urls()[0].toLocalFile().toStdString(), copy);
  EXPECT_NE(clip->text().toStdString().find("notes.txt"), std::string::npos);
  SetAttachmentFileSource("Mozilla", nullptr);
}

TEST_F(MailCommandsTest, AnOutlookMessageIsNotDeletedFromItsDataFile) {
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    TEmailMessage m(false);
    m.Client = "Outlook";
    m.Subject = "omega";
    m.Profile = (sandbox_.Home() / "old.pst").string();
    m.FolderPath = "\\Top of Personal Folders\\Inbox";
    m.Uid = 4242;
    ASSERT_EQ(db_->AddToIndex(token.Get(), m, false), iarKeptAll);
  }
  ASSERT_TRUE(WaitUntil([&] { return MailPosition("omega") >= 0; }));
  QTest::mouseClick(Pane().viewport(), Qt::LeftButton, {}, RowPoint(MailPosition("omega")));
  ASSERT_TRUE(WaitUntil([&] { return SelectedSubject() == "omega"; }));
  messages_.Take();
  ASSERT_TRUE(WaitUntil([&] { return Commands().Action("DeleteEmailButton")->isEnabled(); }));
  Commands().Action("DeleteEmailButton")->trigger();
  std::vector<std::string> texts = messages_.Take();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("never changed"), std::string::npos) << texts.back();
  EXPECT_GE(MailPosition("omega"), 0) << "the message keeps its row";
  Commands().Action("DeleteFromKesp1")->trigger();
  EXPECT_TRUE(WaitUntil([&] { return MailPosition("omega") < 0; }));
}

TEST_F(MailCommandsTest, MarkDeleteGoToAndPrint) {
  // Mark read and unread rewrite the message's status in its mail file.
  QTest::mouseClick(Pane().viewport(), Qt::LeftButton, {}, RowPoint(MailPosition("alpha")));
  ASSERT_TRUE(WaitUntil([&] { return Commands().Action("MarkReadButton")->isEnabled(); }));
  Commands().Action("MarkReadButton")->trigger();
  EXPECT_EQ(Status("alpha"), kMozillaRead);
  Commands().Action("MarkUnreadButton")->trigger();
  EXPECT_EQ(Status("alpha"), 0);
  EXPECT_TRUE(messages_.Take().empty());

  // With the client running nothing changes, and the user is told why.
  fs::create_symlink("127.0.0.1:+" + std::to_string(::getpid()), prof_ / "lock");
  Commands().Action("MarkReadButton")->trigger();
  EXPECT_EQ(Status("alpha"), 0);
  std::vector<std::string> texts = messages_.Take();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("mail client is running"), std::string::npos);
  QTest::keyClick(&Pane(), Qt::Key_Delete);
  EXPECT_EQ(messages_.Take().size(), 1u);
  EXPECT_GE(MailPosition("alpha"), 0) << "a message that was not deleted keeps its row";
  fs::remove(prof_ / "lock");

  // Open: the message from a private copy, handed to the desktop.
  Commands().Action("OpenMailButton")->trigger();
  std::vector<std::string> calls = desktop_.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(j8::testing::ReadFileForTest(calls[0].substr(5)).find("Subject: alpha"), std::string::npos);

  // Delete moves it to the account's Trash and the next row is selected.
  const std::string next = MailRows().at(MailPosition("alpha") + 1);
  QTest::keyClick(&Pane(), Qt::Key_Delete);
  EXPECT_TRUE(messages_.Take().empty());
  EXPECT_NE(j8::testing::ReadFileForTest(local_ / "Trash").find("Subject: alpha"), std::string::npos);
  EXPECT_EQ(Status("alpha"), kMozillaExpunged);
  EXPECT_TRUE(WaitUntil([&] { return MailPosition("alpha") < 0; }));
  EXPECT_EQ(SelectedSubject(), next);
  // Delete From J8 leaves the mail file alone.
  const std::string box = j8::testing::ReadFileForTest(local_ / "Inbox");
  QTest::mouseClick(Pane().viewport(), Qt::LeftButton, {}, RowPoint(MailPosition("beta")));
  ASSERT_TRUE(WaitUntil([&] { return SelectedSubject() == "beta" && Commands().Action("DeleteFromKesp1")->isEnabled(); }));
  Commands().Action("DeleteFromKesp1")->trigger();
  EXPECT_TRUE(WaitUntil([&] { return MailPosition("beta") < 0; }));
  EXPECT_EQ(j8::testing::ReadFileForTest(local_ / "Inbox"), box);

  // Copy to a chosen folder appends it there and keeps it here; the chooser
  // offers the profile's other folders.
  std::vector<std::string> offered;
  Commands().Commands().SetFolderChooser([&](const std::vector<std::string>& folders) {
    offered = folders;
    return std::string("Local Folders\\Trash");
  });
  QTest::mouseClick(Pane().viewport(), Qt::LeftButton, {}, RowPoint(MailPosition("gamma")));
  ASSERT_TRUE(WaitUntil([&] { return SelectedSubject() == "gamma" && Commands().Action("CopyEmailButton")->isEnabled(); }));
  Commands().Action("CopyEmailButton")->trigger();
  EXPECT_EQ(offered, std::vector<std::string>{"Local Folders\\Trash"}) << "not the folder it is in";
  EXPECT_NE(j8::testing::ReadFileForTest(local_ / "Trash").find("Subject: gamma"), std::string::npos);
  EXPECT_EQ(Status("gamma"), kMozillaRead);
  EXPECT_TRUE(messages_.Take().empty());
  // A second copy finds it there already: skipped, and the user told.
  const std::string trash = j8::testing::ReadFileForTest(local_ / "Trash");
  Commands().Action("CopyEmailButton")->trigger();
  EXPECT_EQ(j8::testing::ReadFileForTest(local_ / "Trash"), trash);
  EXPECT_EQ(messages_.Take(),
            std::vector<std::string>{"Some items were not copied because they already existed in the target folder"});

  // Go To Attachments and back with Go To Email: the other tab, its rows selected.
  QTest::mouseClick(Pane().viewport(), Qt::LeftButton, {}, RowPoint(MailPosition("gamma")));
  ASSERT_TRUE(WaitUntil([&] { return Commands().Action("GoToEmailAttachmentsButton")->isEnabled(); }));
  Commands().Action("GoToEmailAttachmentsButton")->trigger();
  EXPECT_EQ(form_->CurrentTabId(), kTabAttachment);
  EXPECT_EQ(FocusedName(), "notes.txt");
  EXPECT_EQ(Pane().Pane().SelectedCount(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Commands().Action("GoToEmailButton")->isEnabled(); }));
  Commands().Action("GoToEmailButton")->trigger();
  EXPECT_EQ(form_->CurrentTabId(), kTabEmail);
  EXPECT_EQ(SelectedSubject(), "gamma");

  // Printing: the e-mail's page, and a file row, through the print dialog to a PDF.
  ASSERT_TRUE(Commands().Action("PrintEmailButton")->isEnabled());
  const std::string page = PrintToPdf("PrintEmailButton");
  EXPECT_NE(page.find("body of gamma"), std::string::npos) << page;
  form_->HeaderWidget()->ClickTabButton(kTabFiles);
  ASSERT_TRUE(WaitUntil([&] { return Position("f03.txt") >= 0; }));
  Click(Position("f03.txt"));
  ASSERT_TRUE(WaitUntil([&] { return Commands().Action("PrintFilesButton")->isEnabled(); }));
  const std::string printed = PrintToPdf("PrintFilesButton");
  EXPECT_NE(printed.find("le 3"), std::string::npos) << printed;  // the font joins "fi"
  EXPECT_TRUE(messages_.Take().empty());
}

}  // namespace
}  // namespace j8::test
