#include "app/qt_shell.h"
#include "app/admin_settings.h"
#include "platform/process/process.h"

#include "app/help_forms.h"
#include "app/share_logon.h"
#include "app/installation.h"
#include "app/table_tabs.h"
#include "app/server_wiring.h"

#include "app/main_window_network.h"
#include "app/main_window_hot_keys.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QWindow>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSessionManager>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/crash_report.h"
#include "app/file_picker.h"
#include "app/instance_requests.h"
#include "app/language_files.h"
#include "app/run_modes.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "app/tab_databases.h"
#include "base/log_sink.h"
#include "preview/multi_browser.h"
#include "preview/preview_pane.h"
#include "scan/conduit.h"
#include "scan/scanner_thread.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/exit_codes.h"
#include "services/message_wrappers.h"
#include "services/registry_values.h"
#include "services/usage_log.h"
#include "tray/tray_link.h"
#include "tray/tray_menu.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/header/header_form.h"
#include "ui/list/list_pane.h"
#include "ui/main/main_form.h"
#include "ui/main/window_layout_store.h"
#include "services/settings_admin_ini.h"
#include "ui/saved/file_type.h"
#include "ui/saved/saved_search_pane.h"
#include "index/database.h"
#include "ui/sched/scan_schedule.h"

namespace j8 {
namespace {

// Runs the main thread's queued messages from Qt's event loop.
class QtUiDispatcher : public plat::UiDispatcher {
 public:
  void Wake() override {
    QMetaObject::invokeMethod(
        qApp,
        [] {
          try {
            plat::PumpMessages();
          } catch (const std::exception& e) {
            ReportException("", &e, true);
          }
        },
        Qt::QueuedConnection);
  }
};
QtUiDispatcher g_dispatcher;

// Message boxes on Qt; with no visible display the text goes to standard
// error and the log, and the default answer comes back at once.
class QtMessageUi : public IMessageUi {
 public:
  int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int,
                 int default_result) override {
    if (IsHeadless()) return Headless(msg, default_result);
    QMessageBox box(Icon(type), QString::fromStdString(AppDisplayName), QString::fromStdString(msg));
    return Run(box, buttons, default_result);
  }
  int MessageBox(TWindowHandle, const std::string& text, const std::string& caption, uint32_t flags,
                 int default_result) override {
    if (IsHeadless()) return Headless(caption + ": " + text, default_result);
    TMsgDlgButtons buttons = mbOK;
    switch (flags & 0xF) {
      case MB_OKCANCEL:
        buttons = mbOK | mbCancel;
        break;
      case MB_ABORTRETRYIGNORE:
        buttons = mbAbort | mbRetry | mbIgnore;
        break;
      case MB_YESNOCANCEL:
        buttons = mbYes | mbNo | mbCancel;
        break;
      case MB_YESNO:
        buttons = mbYes | mbNo;
        break;
      case MB_RETRYCANCEL:
        buttons = mbRetry | mbCancel;
        break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
      case MB_ICONHAND:
        icon = QMessageBox::Critical;
        break;
      case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
      case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
      case MB_ICONASTERISK:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text));
    return Run(box, buttons, default_result);  // the modal results equal the IDxxx answers
  }
  int ShowModal(TModalForm& form, int default_result) override {
    if (IsHeadless()) return default_result;
    return form.ShowModal();
  }
  int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                             const std::string& check_caption, bool& ticked, int default_result) override {
    if (IsHeadless()) return Headless(msg, default_result);
    QMessageBox box(Icon(type), QString::fromStdString(AppDisplayName), QString::fromStdString(msg));
    auto* check = new QCheckBox(QString::fromStdString(check_caption));
    box.setCheckBox(check);
    int r = Run(box, buttons, default_result);
    ticked = check->isChecked();
    return r;
  }

 private:
  static int Headless(const std::string& text, int default_result) {
    std::fprintf(stderr, "%s: %s\n", AppDisplayName.c_str(), text.c_str());
    BaseLog("Message: " + text);
    return default_result;
  }
  static QMessageBox::Icon Icon(TMsgDlgType t) {
    switch (t) {
      case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
      case TMsgDlgType::mtError:
        return QMessageBox::Critical;
      case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
      case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
      case TMsgDlgType::mtCustom:
        return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
  }
  static int Run(QMessageBox& box, TMsgDlgButtons buttons, int default_result) {
    struct B {
      TMsgDlgButtons bit;
      QMessageBox::StandardButton q;
      int result;
    } const table[] = {{mbYes, QMessageBox::Yes, mrYes},
                       {mbNo, QMessageBox::No, mrNo},
                       {mbOK, QMessageBox::Ok, mrOk},
                       {mbCancel, QMessageBox::Cancel, mrCancel},
                       {mbAbort, QMessageBox::Abort, mrAbort},
                       {mbRetry, QMessageBox::Retry, mrRetry},
                       {mbIgnore, QMessageBox::Ignore, mrIgnore},
                       {mbAll, QMessageBox::YesToAll, mrAll},
                       {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
                       {mbYesToAll, QMessageBox::YesToAll, mrYesToAll}};
    QMessageBox::StandardButtons set;
    for (const auto& b : table)
      if (buttons & b.bit) set |= b.q;
    if (!set) set = QMessageBox::Ok;
    box.setStandardButtons(set);
    int answer = box.exec();
    for (const auto& b : table)
      if (answer == b.q) return b.result;
    return default_result;
  }
};
QtMessageUi g_message_ui;

// The crash query form.
class TCrashQueryForm : public ICrashQueryForm {
 public:
  TCrashQueryForm() {
    dialog_.setWindowTitle("Error");
    auto* layout = new QVBoxLayout(&dialog_);
    memo2_ = new QLabel;
    label1_ = new QLabel;
    QFont bold = label1_->font();
    bold.setBold(true);
    label1_->setFont(bold);
    label1_->setWordWrap(true);
    memo1_ = new QPlainTextEdit;
    label2_ = new QLabel(
        "For the best chance of getting this fixed, please include your email address.  We will only use "
        "this if "
        "we need to ask you a question about this problem.");
    label2_->setWordWrap(true);
    email_ = new QLineEdit;
    submit_ = new QPushButton("Submit");
    for (QWidget* w : std::initializer_list<QWidget*>{memo2_, label1_, memo1_, label2_, email_, submit_})
      layout->addWidget(w);
    QObject::connect(submit_, &QPushButton::clicked, [this] {
      SubmitCrashQuery(email_->text().toStdString(), memo1_->toPlainText().toStdString());
      dialog_.accept();
    });
  }
  void Prepare(const std::string& message, const std::string& user_email, bool no_net) override {
    label1_->setText(QString::fromStdString(message));
    std::string memo = "J8 has experienced a problem and may need to close.";
    if (no_net) {
      submit_->setText("&Ok");
      memo1_->hide();
      label2_->hide();
      email_->hide();
      dialog_.setFixedHeight(135);
    } else {
      memo += "\nPlease enter a description of what you were doing in J8 when this problem \noccurred. ";
    }
    memo2_->setText(QString::fromStdString(SubstituteProductName(memo)));
    email_->setText(QString::fromStdString(user_email));
  }
  TWindowHandle Handle() override { return static_cast<TWindowHandle>(dialog_.winId()); }
  int ShowModal() override { return dialog_.exec() == QDialog::Accepted ? mrOk : mrCancel; }

 private:
  QDialog dialog_;
  QLabel *memo2_, *label1_, *label2_;
  QPlainTextEdit* memo1_;
  QLineEdit* email_;
  QPushButton* submit_;
};

// ---- splash ----
QWidget* g_preload = nullptr;
QLabel* g_preload_status = nullptr;

// ---- main window ----

// Brings the window up and in front: out of the tray or the minimised state
// (maximised when it was), raised and activated. A Wayland compositor
// activates a window only with the token the desktop handed the start that
// asked for it; Qt's Wayland activation takes it from XDG_ACTIVATION_TOKEN.
// On X11 raising and activating is what the window manager allows.
void BringMainWindowToFront(QMainWindow* form, TTrayController* tray, const std::string& token) {
  if (!form) return;
  if (!token.empty() && QGuiApplication::platformName().startsWith("wayland"))
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
  if (tray && tray->HiddenInTray()) {
    tray->ShowFromTray();
    return;
  }
  if (form->isMinimized())
    form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  form->show();
  form->raise();
  form->activateWindow();
}

class TDesktopMainForm;
TDesktopMainForm* g_main = nullptr;
// Set by a close that ends the tray program too (see closeEvent).
bool g_stop_tray_at_close = false;
std::atomic<plat::Hwnd> g_main_hwnd{0};  // read by other threads

// The search window of the desktop, with the program's message window
// (class "TDesktopMainForm") that receives the requests of other threads and
// of a second start.
class TDesktopMainForm : public TMainForm, public plat::WindowProc, public IRequestTarget, public IFilePickerHost {
 public:
  TDesktopMainForm() : TMainForm(Options()), requests_(*this) {
    plat::AllowCrossProcessMessage(WM_OPEN_SAVED_SEARCH);
    plat::AllowCrossProcessMessage(WM_SET_SERVER_MODE);
    plat::AllowCrossProcessMessage(WM_TRAYICON);
    handle_ = plat::CreateMessageWindow("TDesktopMainForm", AppDisplayName, this);
    g_main_hwnd = handle_;
    SetMainWindowHandleValue(handle_);
    SetAppWindowHandleValue(false, handle_);
    network_ = std::make_unique<TMainWindowNetwork>(this);
    AddWindowShutdownSteps();
    tray_ = new TTrayController(this);
    tray_->ShowOptionsDialog = [](int page, bool from_tray) { j8::ShowOptionsDialog(page, from_tray); };
    tray_->CloseForGood = [this] { TrayCloseClick(); };
    tray_->FocusSearch = [this] { MoveFocusToMainSearchCombo(); };
    tray_->NotifyTray = [] { NotifyTrayProgram(); };
    // The options dialog's Apply reaches the tray program and the window.
    OptionsSeams().NotifyTrayProgram = [] { NotifyTrayProgram(); };
    OptionsSeams().DesktopWindowHidden = [this] { return tray_->HiddenInTray() || !isVisible(); };
    OptionsSeams().SetTaskbarButtonVisible = [this](bool visible) {
      if (visible && tray_->HiddenInTray()) showMinimized();
    };
    if (StartMode == kStartModeFileOpen)
      picker_ = std::make_unique<TFilePicker>(*this, FilePickerArgsFrom(ProgramArguments()));
    // The first idle pass: the tray program learns the window is up, the
    // deskbar switches and the picker's hand-shake run.
    QTimer::singleShot(0, this, [this] {
      NotifyTrayProgram();
      requests_.RunStartArguments(ProgramArguments());
      if (picker_) picker_->Handshake();
    });
    if (!DataPath.empty()) {
      TSavedSearchOptions so;
      so.SavedSearchesPath = SavedSearchesPath;
      so.DataPath = DataPath;
      so.FactoryPath = AppDir;
      so.Report = [](const std::string& m) { WriteLogLine("Saved searches: " + m, true); };
      so.ReportException = [](const std::string& description, const std::string& message) {
        ReportExceptionText(description, message, false, false, true);
      };
      saved_ = TSavedSearchPane::Install(*this, so);
      // Opening a ".J8" file on the desktop starts (or reaches) this program;
      // a copy beside an installed one leaves the installed one's entry.
      if (OwnsDesktopRegistration(QCoreApplication::applicationFilePath().toStdString()))
        RegisterSavedSearchFileType(QCoreApplication::applicationFilePath().toStdString());
      hot_keys_ = new TMainWindowHotKeys(*this, saved_, [] { ForceAppToForeground(); });
      if (AppSettings) hot_keys_->Load(*AppSettings, !AppSettings->ValueExists("Window", "State"));
      ProgramShutdown().Add(TShutdownPhase::Close, "hot keys", [] {
        if (!g_main || !g_main->hot_keys_) return;
        if (AppSettings) g_main->hot_keys_->Save(*AppSettings);
        delete g_main->hot_keys_;
        g_main->hot_keys_ = nullptr;
      });
      ProgramShutdown().Add(TShutdownPhase::Close, "saved-search trees", [] {
        if (g_main && g_main->saved_) g_main->saved_->SaveForClose();
      });
      // A ".J8" file named on the command line opens once the window runs.
      const std::vector<std::string>& args = ProgramArguments();
      if (!args.empty() && IsSavedSearchArgument(args[0])) {
        const std::string path = args[0];
        QTimer::singleShot(0, this, [this, path] { saved_->OpenSearchFile(path); });
      }
    }
    InstallTableTabs(*this, [this](const std::string& name) {
      if (saved_ != nullptr) saved_->SaveSearchAs(name, nullptr);
    });
    InstallServerMode(*this, saved_);
  }
  ~TDesktopMainForm() override {
    network_.reset();
    g_main_hwnd = 0;
    if (GetMainWindowHandleValue() == handle_) {
      SetMainWindowHandleValue(0);
      SetAppWindowHandleValue(true, 0);
    }
    plat::DestroyWindow(handle_);
  }
  plat::Hwnd Handle() const { return handle_; }
  TMainWindowNetwork& Network() { return *network_; }
  TTrayController& Tray() { return *tray_; }
  TInstanceRequests& Requests() { return requests_; }
  TFilePicker* Picker() { return picker_.get(); }

  // ---- IRequestTarget ----
  void ActivateNewSearch(int tab_id, const std::string& query) override {
    if (tab_id >= 0 && TabModel().GetTabInfo(tab_id)) {
      if (HeaderWidget())
        HeaderWidget()->ClickTabButton(tab_id);
      else
        SetCurrentTab(tab_id);
    }
    SetSearchTextAndGo(query);
  }
  void ActivateNewNamedSearch(const std::string& name, const std::string& query) override {
    if (!saved_ || !saved_->SelectSearchByName(name)) {
      WriteLogLine("Main window: no saved search named " + name, true);
      return;
    }
    if (!query.empty()) SetSearchTextAndGo(query);
  }
  void BringToFront(const std::string& activation_token) override {
    BringMainWindowToFront(this, tray_, activation_token);
  }
  // A request to end the program (and its tray program) for good.
  void CloseForGood() override { CloseCompletely(true); }
  void ShowDeskbandHelp() override {
    WriteLogLine("Main window: deskbar help asked for; there is no deskbar on this system", true);
  }

  // ---- IFilePickerHost ----
  plat::Hwnd Window() override { return handle_; }
  void PrepareWindow() override {
    if (const QScreen* screen = this->screen()) {
      const QRect r = screen->availableGeometry();
      resize(r.width() / 2, r.height() / 2);
    }
    if (HeaderWidget()) HeaderWidget()->ClickTabButton(kTabFiles);
    auto* open = new QPushButton("Open", this);
    auto* cancel = new QPushButton("Cancel", this);
    open->setObjectName("FileOpenButton");
    cancel->setObjectName("FileOpenCancelButton");
    open->setDefault(true);
    connect(open, &QPushButton::clicked, this, [this] { picker_->OpenButtonClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { picker_->CancelButtonClick(); });
    statusBar()->addPermanentWidget(open);
    statusBar()->addPermanentWidget(cancel);
  }
  void SetFilesFilter(int field, const std::string& text) override {
    TColumnStrip* strip = Strip(kTabFiles);
    if (!strip) return;
    for (int column = 0; column < strip->ColumnCount(); ++column) {
      if (strip->FieldOf(column) != field) continue;
      strip->SetFilterText(column, text);
      ColumnTextChange(kTabFiles, column);
      return;
    }
  }
  std::vector<TPickedRow> SelectedRows() override {
    std::vector<TPickedRow> rows;
    IListPane& pane = ListPane();
    TDatabase* db = DatabaseFromId(CurrentTabDbId());
    if (!db || pane.SelectedCount() == 0) return rows;
    auto add = [&](int32_t item) {
      rows.push_back({db->GetFieldString(kFieldPath, item), db->GetFieldString(kFieldName, item)});
    };
    int32_t focused = pane.FocusedItem();
    if (focused < 0 || !pane.IsSelected(focused)) focused = pane.FirstSelected();
    add(focused);
    for (int32_t item = pane.FirstSelected(); item >= 0; item = pane.NextSelected(item))
      if (item != focused) add(item);
    return rows;
  }
  void CloseWindow() override { close(); }

  intptr_t HandleMessage(plat::Hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    if (msg == WM_RUN_ON_UI_THREAD) {
      std::unique_ptr<std::function<void()>> proc(reinterpret_cast<std::function<void()>*>(lparam));
      // During shutdown the procedure is dropped (its payload is freed).
      if (proc && *proc && !AppClosing()) (*proc)();
      return 0;
    }
    intptr_t result = 0;
    if (requests_.HandleMessage(msg, wparam, lparam, result)) return result;
    if (HandleScanScheduleMessage(msg, wparam, lparam)) return 0;
    const std::string args = " (" + std::to_string(wparam) + ", " + std::to_string(lparam) + ")";
    if (msg == WM_TRAYICON) {
      // Outside the message pump, since the tray menu runs modally.
      QTimer::singleShot(0, this, [this, lparam] { tray_->WMTrayIcon(lparam); });
    } else if (msg == plat::WM_COPYDATA) {
      const auto* data = reinterpret_cast<const plat::CopyDataStruct*>(lparam);
      if (picker_ && data) return picker_->HandleCopyData(wparam, *data) ? 1 : 0;
      WriteLogLine("Main window: WM_COPYDATA " + std::to_string(data ? data->dwData : 0) +
                       " refused: not a request of this mode",
                   true);
    } else if (msg == WM_SET_SERVER_MODE) {
      WriteLogLine("Main window: WM_SET_SERVER_MODE" + args, true);
      HandleSetServerModeMessage(wparam, lparam);
    } else if (msg == WM_OPEN_SAVED_SEARCH) {
      WriteLogLine("Main window: WM_OPEN_SAVED_SEARCH" + args, true);
      // A second start left the file's path in the registry.
      const std::string path = ReadAppRegString("OpenSavedSearchWhileRunning", "", true);
      std::error_code ec;
      if (saved_ != nullptr && !path.empty() && std::filesystem::is_regular_file(path, ec))
        saved_->OpenSearchFile(path);
      BringToFront(requests_.TakeActivationToken());
    } else if (msg == plat::WM_CLOSE) {
      close();
    } else if (msg == TMainWindowNetwork::WM_DOWNLOADNEW()) {
      network_->DownloadNew();
    } else {
      WriteLogLine("Main window: message " + std::to_string(msg) + args + " refused: not a request it takes",
                   true);
    }
    return 0;
  }

  // The tray menu's Exit: the window closes for good and the tray program
  // goes too.
  void TrayCloseClick() { CloseCompletely(true); }
  // File Exit: closed for good; the tray program stays while its icon is on.
  void ExitClick() override { CloseCompletely(false); }
  void ShowHelpPage(int page, const std::string& caption) override {
    j8::ShowHelpPage(static_cast<THelpPage>(std::clamp(page, 0, 2)), caption);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The close button while a dialog of the program is open is refused; the
    // program's own requests (signals, a session end) close regardless.
    if (event->spontaneous() && !ProgramShutdown().Begun() &&
        (QApplication::activeModalWidget() != nullptr || IsModalWindowOpen())) {
      WriteLogLine("Can't close while modal window exists", true);
      event->ignore();
      return;
    }
    // With the tray icon on, closing only goes into the tray: the program
    // keeps indexing.
    if (minimize_on_close_ && !picker_ && !ProgramShutdown().Begun() &&
        ReadAppRegString("IconInSystemTray", "No", true) == "Yes") {
      event->ignore();
      if (AppSettings && AppSettings->ReadBool("General", "ShowMinimizeAlert", true) &&
          GetScannerVarConduit(false)->GetMinimizeToSysTray()) {
        TAlertMinForm notice;
        ShowModalOrDefault(notice, mrOk);
      }
      tray_->MinimizeToTray(false);
      return;
    }
    if (stop_tray_on_close_ || ReadAppRegString("IconInSystemTray", "No", true) != "Yes") g_stop_tray_at_close = true;
    if (picker_) picker_->Closing();
    TMainForm::closeEvent(event);
    event->accept();
    // Closing for good; a request while that runs is only logged.
    if (ProgramShutdown().BeginShutdown()) QApplication::quit();
  }

 private:
  static TMainFormOptions Options() {
    TMainFormOptions o;
    o.Settings = &ProgramTabSettings();
    o.Databases = &ProgramTabDatabases();
    o.Text = [](const std::string& key) { return j8::LanguageText(key); };
    o.Status = [](const std::string& text) { SetPreloadStatus(text); };
    o.PreviewPaneFactory = [](QWidget* parent) { return new TPreviewPane(parent); };
    o.MultiBrowserFactory = [](QWidget* parent) -> std::unique_ptr<IMultiBrowser> {
      // No pools where the browser cannot run (as root with its sandbox on).
      if (!BrowserUsable()) return nullptr;
      return std::make_unique<TMultiBrowser>(parent);
    };
    if (AppSettings) o.FirstTabId = StoredCurrentTab(*AppSettings);
    const std::vector<std::string>& args = ProgramArguments();
    const bool savedSearch = !args.empty() && IsSavedSearchArgument(args[0]);
    const bool deskband = !args.empty() && args[0].find("-deskband") != std::string::npos;
    o.InitialSearchText = SearchBoxTextFromArgs(args, StartMode, savedSearch, deskband);
    return o;
  }

  // The window's part of closing for good (app/shutdown.h). Without a
  // display nothing is drawn or hidden any more.
  static void AddWindowShutdownSteps() {
    TShutdown& shutdown = ProgramShutdown();
    shutdown.Add(TShutdownPhase::Prepare, "hide window", [] {
      if (g_main && !DisplayLost()) g_main->hide();
    });
    shutdown.Add(TShutdownPhase::Close, "window layout", [] {
      if (g_main && AppSettings) SaveWindowLayout(*g_main, *AppSettings);
    });
    shutdown.Add(TShutdownPhase::Close, "window handles", [] {
      WriteAppRegInteger("J8MainWindowHandle", 0, true);
      WriteAppRegInteger("J8AppWindowHandle", 0, true);
    });
    // The tray program goes with the program unless its icon stays to start
    // it again (one that does not quit is ended after its wait when it is
    // ours).
    shutdown.Add(TShutdownPhase::Close, "tray program", [] {
      if (g_stop_tray_at_close) StopTrayProgram();
    });
  }

  void SetSearchTextAndGo(const std::string& query) {
    SearchBox()->setEditText(QString::fromStdString(query));
    SearchLoop().TermsEdited = true;
    Header().GoButtonClick();
    KickIdle();
  }

  void CloseCompletely(bool stop_tray) {
    minimize_on_close_ = false;
    stop_tray_on_close_ = stop_tray;
    close();
    minimize_on_close_ = true;
    stop_tray_on_close_ = false;
  }

  bool minimize_on_close_ = true;
  bool stop_tray_on_close_ = false;
  plat::Hwnd handle_ = 0;
  std::unique_ptr<TMainWindowNetwork> network_;
  TSavedSearchPane* saved_ = nullptr;  // owned by its dock
  TMainWindowHotKeys* hot_keys_ = nullptr;  // a child of the form
  TInstanceRequests requests_;
  TTrayController* tray_ = nullptr;  // a child of the form
  std::unique_ptr<TFilePicker> picker_;
};

// SIGTERM and SIGINT close the main window for good (or end the event
// loop); SIGHUP, which the session sends its processes when it ends, is a
// session end: the same close with the exit code of a log-off.
int g_signal_pipe[2] = {-1, -1};
void OnTerminationSignal(int sig) {
  char c = static_cast<char>(sig);
  (void)!::write(g_signal_pipe[1], &c, 1);
}

void CloseForGood() {
  if (g_main)
    g_main->CloseForGood();
  else if (ProgramShutdown().BeginShutdown())
    QApplication::quit();
}

void SessionEnds() {
  ProgramShutdown().EndSession();
  CloseForGood();
}

void InstallTerminationHandling() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buf[16];
    ssize_t n;
    while ((n = ::read(g_signal_pipe[0], buf, sizeof buf)) > 0)
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == SIGHUP)
          SessionEnds();
        else
          CloseForGood();
      }
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // The desktop's session manager asks before the session ends.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager&) { SessionEnds(); });
}

// The display went away (the X server ended or the connection broke): Qt
// would end the process at once with static destruction under running
// threads. The program ends here instead, through the whole shutdown, with
// the exit code of a session end.
std::atomic<bool> g_display_lost{false};
void DisplayConnectionLost() {
  if (g_display_lost.exchange(true)) {
    // Lost again while the shutdown below runs: nothing may return to Qt.
    ExitWithCode(9);
  }
  try {
    WriteLogLine("Display connection lost at " + FormatLogTime(false, false), true);
  } catch (...) {
  }
  SetExitCode(9);
  ProgramShutdown().BeginShutdown();
  ProgramShutdown().FinishShutdown();
  WriteAppRegString("LastRunClosed", "Ok", true);
  std::fflush(nullptr);
  ExitWithCode(9);
}

// Qt's own diagnostics go to the log, not to the terminal.
void QtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::abort();
  }
  BaseLog("Qt: " + text.toStdString());
  // Qt's display connection reports its loss with this warning and then
  // ends the process itself.
  if (text.startsWith("The X11 connection broke")) DisplayConnectionLost();
}

}  // namespace

bool DisplayLost() {
  return g_display_lost;
}

bool IsHeadless() {
  const QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv) {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if ((!qpa || !*qpa) && (!x || !*x) && (!wl || !*wl)) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QtMessageToLog);
  // The preview's browser shares its graphics contexts with the window.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallDocumentViewer();
  SetOfferToSend([](const std::string& file) { return OfferToSend(file); });
  InstallShareLogon();
  plat::SetUiDispatcher(&g_dispatcher);
  SetMessageUi(&g_message_ui);
  SetCrashQueryFormFactory(
      []() -> std::unique_ptr<ICrashQueryForm> { return std::make_unique<TCrashQueryForm>(); });
  // Once the display is gone, waits still hand over the queued calls of
  // other threads but no longer poll the display, whose loss Qt would
  // report again in the middle of the shutdown.
  SetPendingMessagePump([] {
    if (DisplayLost())
      QCoreApplication::sendPostedEvents();
    else
      QCoreApplication::processEvents();
  });
  InstallTerminationHandling();
  return app;
}

void CreatePreloadForm(bool ordinary_window) {
  if (g_preload) return;
  auto flags = Qt::SplashScreen | Qt::FramelessWindowHint;
  if (!ordinary_window) flags |= Qt::WindowStaysOnTopHint;
  g_preload = new QWidget(nullptr, ordinary_window ? Qt::Window : flags);
  auto* layout = new QVBoxLayout(g_preload);
  auto* picture = new QLabel;
  QPixmap pixmap(":/j8graphics/splash.png");
  if (!pixmap.isNull()) picture->setPixmap(pixmap);
  g_preload_status = new QLabel;
  layout->addWidget(picture);
  layout->addWidget(g_preload_status);
  g_preload->setWindowTitle(QString::fromStdString(AppDisplayName));
  g_preload->show();
  // The start-up runs on this thread: the splash is painted once it is
  // mapped, or it would go before anyone saw it (a second at most).
  if (!IsHeadless()) {
    QElapsedTimer waited;
    waited.start();
    while (g_preload->windowHandle() && !g_preload->windowHandle()->isExposed() && waited.elapsed() < 1000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    g_preload->repaint();
  }
}

bool PreloadFormExists() {
  return g_preload != nullptr;
}

void FreePreloadForm() {
  delete g_preload;
  g_preload = nullptr;
  g_preload_status = nullptr;
}

void SetPreloadStatus(const std::string& text) {
  if (!g_preload_status) return;
  g_preload_status->setText(QString::fromStdString(SubstituteProductName(text)));
  QCoreApplication::processEvents();
}

bool CreateMainWindow() {
  if (g_main) return true;
  g_main = new TDesktopMainForm;
  // With a window a person sees, indexing gives way while they work elsewhere.
  AllowScannerBackgroundPriority(!IsHeadless());
  FreePreloadForm();  // the splash belongs to the application; it goes once the window is up
  WriteProgramValues(plat::SelfExePath());
  if (AppSettings)
    LoadWindowLayout(*g_main, *AppSettings, GetChannelID());
  else
    g_main->show();
  InitAdminSettings();
  return true;
}

bool MainWindowExists() {
  return g_main != nullptr;
}
TMainForm* DesktopMainForm() { return g_main; }
plat::Hwnd MainWindowHandle() {
  return g_main_hwnd;
}

void RunOnUiThread(std::function<void()> proc) {
  auto* boxed = new std::function<void()>(std::move(proc));
  if (!plat::PostMessage(g_main_hwnd, WM_RUN_ON_UI_THREAD, 0, reinterpret_cast<intptr_t>(boxed))) {
    delete boxed;
    BaseLog("(NON CRASH): a procedure for the user-interface thread was dropped: no main window");
  }
}

void PostToMainForm(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (!plat::PostMessage(g_main_hwnd, msg, wparam, lparam))
    BaseLog("(NON CRASH): message " + std::to_string(msg) + " for the main window dropped: no main window");
}
bool MainWindowRestartPending() {
  return false;
}
// Only an installer whose publisher's signature was checked is named here.
std::string MainWindowPendingUpgradeFile() {
  return g_main ? g_main->Network().PendingUpgradeFile() : std::string();
}

void ForceAppToForeground() {
  if (g_main) BringMainWindowToFront(g_main, &g_main->Tray(), "");
}

void ShowOptionsDialog(int page, bool from_tray) { ShowOptionsDialog(page, 0, from_tray); }

void ReleaseMainWindowEngineObjects() {
  if (g_main) g_main->SearchLoop().DropLists();
  ReleaseSearchConduits();
}

void FreeMainWindow() {
  delete g_main;
  g_main = nullptr;
}

int RunMessageLoop() {
  return QApplication::exec();
}

}  // namespace j8
