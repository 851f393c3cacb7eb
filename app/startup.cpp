#include "app/startup.h"

#include <malloc.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/crash_report.h"
#include "app/file_indexing.h"
#include "app/scan_scheduling.h"
#include "app/installation.h"
#include "app/instance_requests.h"
#include "app/language_files.h"
#include "app/mem_tracker.h"
#include "app/qt_shell.h"
#include "app/run_modes.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "app/tab_databases.h"
#include "app/ui_watch.h"
#include "app/test_runner.h"
#include "base/buffered_file.h"
#include "base/log_sink.h"
#include "base/version.h"
#include "index/engine_binding.h"
#include "lotus/lotus_connector.h"
#include "mail/dbx_file.h"
#include "mail/email_message.h"
#include "mail/mail_connectors.h"
#include "outlook/outlook_connectors.h"
#include "outlook/outlook_email.h"
#include "outlook/pst_options.h"
#include "ui/sched/scan_setup.h"
#include "mail/mail_seams.h"
#include "platform/crash/stack_trace.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sys/clock.h"
#include "platform/window/window.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/data_folder.h"
#include "services/exit_codes.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/metrics.h"
#include "services/optional_features.h"
#include "services/publishers.h"
#include "services/registry_values.h"
#include "services/scan_log.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"
#include "tray/tray_link.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/select_tree_form.h"
#include "ui/tabs/tab_helpers.h"

namespace j8 {

bool UpgradePending = false;
std::string ShortcutName;
std::string StellentFolder;

namespace {

// Raised to leave the start-up early (the stored exit code stays as it is).
struct StopStartup {};

uint64_t g_start_tick = 0;
std::string g_program_path;

void ShowStartupError(const std::string& text, TMsgDlgType type = TMsgDlgType::mtError) {
  MessageDlgOrLog(text, type, mbOK, 0, mrOk, true, 0);
}

// Stops the scanner thread; when it does not stop in time (stuck in a call
// that does not return) the process ends at once with the exit code as it
// stands: the index keeps what it last committed (at most seconds old), and
// nothing the thread still uses is closed under it.
void StopScannerOrEndNow() {
  if (StopWorkerThreads()) return;
  std::fflush(nullptr);
  plat::ExitProcessNow(ProcessExitStatus());
}

// ---- seams: parts that later work builds ----


// Hands a saved-search file to the running copy: its full path goes to
// HKCU "OpenSavedSearchWhileRunning", then WM_OPEN_SAVED_SEARCH.
void OpenSavedSearchArgument() {
  std::error_code ec;
  auto full = std::filesystem::absolute(ParamStr(1), ec);
  WriteAppRegString("OpenSavedSearchWhileRunning", ec ? ParamStr(1) : full.string(), true);
  if (plat::Hwnd w = FindRunningMainWindow()) HandOverActivationToken(w);
  PostToRunningInstance(WM_OPEN_SAVED_SEARCH, 0, 0);
}

// ---- the start-up's own steps ----

bool ForwardSetServerArgument() {
  TSetServerArgument arg = ParseSetServerArgument(ProgramArguments());
  if (!arg.recognised) return false;
  PostToRunningInstance(WM_SET_SERVER_MODE, arg.on ? 1 : 0, arg.on ? arg.port : 0);
  return true;
}

void EnforceSingleInstance(bool install_mode) {
  if (!IsAnotherInstanceRunning() || install_mode) {
    SetRunningMutex(true);
    return;
  }
  if (IsSavedSearchArgument(ParamStr(1))) {
    OpenSavedSearchArgument();
  } else if (!ForwardSetServerArgument()) {
    if (IsUninstallRun()) {
      MessageDlgOrLog("Please close " + AppDisplayName + " before attempting to un-install.",
                      TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
    } else if (!IsAnotherInstanceClosing()) {
      // Another process's queue cannot be peeked here, so the post is not
      // held back; the running copy treats repeats alike. The search words,
      // a deskbar search and the desktop's activation token go with it.
      if (plat::Hwnd w = FindRunningMainWindow()) HandOverToRunningInstance(w, ProgramArguments());
    }
  }
  ExitWithCode(5);
}

bool ProductKeyHasExeLoc(const std::string& product) {
  try {
    auto key = plat::RegKey::Open(plat::Hive::LocalMachine, "\\Software\\" + product, plat::RegAccess::Query);
    return key && key->ValueExists("ExeLoc");
  } catch (const std::exception&) {
    return false;
  }
}

bool CheckBeforeInstall(bool install_mode) {
  if (!install_mode) return false;
  try {
    // Version codes are a build number and letters, so they are compared as
    // versions, not as whole numbers.
    const std::string installed = ReadAppRegString("Ver", "0", false);
    if (CompareVersions(installed, GetVersionCode()) > 0) {
      int answer =
          MessageDlgOrLog(SubstituteProductName("You already have a newer version of J8, do you really want "
                                                "to overwrite it with this older version?"),
                          TMsgDlgType::mtConfirmation, mbYes | mbNo, 0, mrNo, true);
      if (answer == mrNo) return true;
    }
  } catch (...) {
  }
  if (!IsMelvoEdition && ProductKeyHasExeLoc("Melvo Desktop Search")) {
    ShowInstallNote(
        "We've noticed that Melvo! Desktop Search is currently installed.  It is not recommended to run both "
        "J8 and "
        "Melvo! Desktop Search at the same time.\n\nTo install J8; click [Cancel Install], un-install Melvo! "
        "Desktop "
        "Search, then re-run the J8 installer.",
        "Cancel Install");
    return true;
  }
  if (IsMelvoEdition && (ProductKeyHasExeLoc("J8 Desktop Search") || ProductKeyHasExeLoc("Lookwise"))) {
    ShowInstallNote(
        "We've noticed that J8 is currently installed.  It is not recommended to run both Melvo! Desktop "
        "Search and "
        "J8 at the same time.\n\nTo install Melvo! Desktop Search; click [Cancel Install], un-install J8, "
        "then re-run "
        "the Melvo! Desktop Search installer.",
        "Cancel Install");
    return true;
  }
  if (IsAnotherInstanceRunning()) CloseRunningInstance();
  return false;
}

bool RunOneTimeInstall(bool install_mode) {
  if (!install_mode) return false;
  StopTrayProgram();
  const std::string installed = OneTimeInstall(g_program_path);
  if (installed.empty()) return true;
  SetRunningMutex(false);
  SetClosingMutex(true);
  const std::string folder = std::filesystem::path(installed).parent_path().string();
  // The installed copy is not compressed on this system, so it starts as it is.
  plat::StartProgram(installed, {}, plat::SpawnOptions{folder, false, ""});
  SetExitCode(4);
  return true;
}

void CheckLanguageFiles() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(AppDir + "/languages.ini", ec)) {
    ShowStartupError("Error loading languages.ini at startup. Please re-install.");
    ExitWithCode(8);
  }
  if (FindTranslationFile(AppDir).empty()) {
    ShowStartupError("Error loading translations.sil at startup. Please re-install.");
    ExitWithCode(8);
  }
}

void ShutdownProgram(bool uninstall_run) {
  bool had_main = MainWindowExists();
  bool restart = had_main && MainWindowRestartPending();
  const std::string upgrade_file = had_main ? MainWindowPendingUpgradeFile() : "";
  FreeMainWindow();
  if (uninstall_run && AppSettings) {
    WriteAppRegString("LastRunClosed", "Ok", true);
    AppSettings.reset();
  }
  if (had_main && !plat::IsDebuggerAttached()) {
    if (restart) {
      std::vector<std::string> args;
      if (StartMode == kStartModeEmbedded) args = {"embedded", std::to_string(EmbeddedWindowNumber)};
      plat::StartProgram(g_program_path, args);
      SetExitCode(4);
    } else if (UpgradePending && StartMode != kStartModeEmbedded && !upgrade_file.empty()) {
      // The main window names only an installer whose publisher's signature
      // the update check verified when it was downloaded.
      plat::StartProgram(upgrade_file, {});
      SetExitCode(12);
    }
  }
  DestroyCrashReportWindow();
  FreePublisherDatabases();
  WriteMemReport();
  plat::SetUiDispatcher(nullptr);  // the event loop goes with the application object
}

void RunProper() {
  SetEngineExceptionReporter(
      [](const std::string& msg, const std::string& emsg, bool out_of_resources, int system_error) {
        ReportExceptionText(msg, emsg, out_of_resources, system_error != 0, true);
      });
  LoadEngine();  // ends the process with its message and code 11 when it fails
  TServicesScanHost& host = InstallProgramScanHost();
  host.RunOnUi = RunOnUiThread;
  host.PostToMain = PostToMainForm;
  host.Report = [](const std::string& description, const std::string& what) {
    ReportExceptionText(description, what, false, false, true);
  };
  host.FolderList = [](int db_id, int source, bool include) {
    return ScannerFolderListText(*AppSettings, db_id, source, include, DataPath);
  };
  OptionsSeams().SaveFolderSelection = [](int db_id, int source, TSelectTreeForm& form) {
    StoreFolderSelection(*AppSettings, db_id, source, form.FolderStates());
  };
  // The unit-test run creates no scanner of the file index.
  const bool file_index = StartMode != kStartModeRunTests;
  if (file_index) {
    InstallFileIndexing();
    InstallTabDatabases();
    InstallMailSeams();
    InstallMailConnectors();
    // The scan logs' detail levels of the mail and PIM kinds.
    InitEmailScanSettings();
    for (int tab : {6, 7, 8, 9, 10}) LoadLogDetailLevel(tab);
    SetOELanguageText([](const std::string& key) { return LanguageText(key); });
    SetOutlookLanguageText([](const std::string& key) { return LanguageText(key); });
    InstallLotusConnector();
    InstallOutlookConnectors();
    ScanSetupEnv().IsOutlookInstalled = IsOutlookInstalled;
  }
  // The end of the run, in the order of closing for good (app/shutdown.h):
  // the scanners' states are saved and their thread stopped before the
  // window saves its layout; after the event loop the extraction process
  // ends, then the engine while the databases still exist (their side files
  // are saved then, and every database is flushed and closed), then them.
  TShutdown& shutdown = ProgramShutdown();
  shutdown.Add(TShutdownPhase::Prepare, "closing mutex", [] { SetClosingMutex(true); });
  shutdown.Add(TShutdownPhase::Close, "scanner thread", [] {
    StopScanScheduling();  // no timer asks for a scan from now on
    if (TScannerManager* manager = TScannerManager::Get()) manager->SaveStates();
    StopScannerOrEndNow();
  });
  shutdown.Add(TShutdownPhase::Destroy, "text extraction", [] { StopFileIndexing(); });
  shutdown.Add(TShutdownPhase::Destroy, "scanner thread", [] { StopScannerOrEndNow(); });
  shutdown.Add(TShutdownPhase::Destroy, "window engine objects", [] { ReleaseMainWindowEngineObjects(); });
  shutdown.Add(TShutdownPhase::Destroy, "indexed counts", [] {
    if (MainWindowExists()) LogIndexedCounts();
  });
  shutdown.Add(TShutdownPhase::Destroy, "engine", [] { ReleaseEngine(); });
  shutdown.Add(TShutdownPhase::Destroy, "session end", [] {
    // The scanners' and the engine's last lines are in.
    if (SessionRunning()) LogSessionEnd();
  });
  shutdown.Add(TShutdownPhase::Destroy, "databases", [] {
    FreeFileIndexing();
    FreeTabDatabases();
  });
  shutdown.Add(TShutdownPhase::Destroy, "graphics", [] { UnloadGraphicsLibrary(); });
  auto stop = [&shutdown] {
    if (!shutdown.Begun() && MainWindowExists()) shutdown.BeginShutdown();
    shutdown.FinishShutdown();
    if (MainWindowExists()) WriteAppRegString("LastRunClosed", "Ok", true);
  };
  StartWorkerThreads();
  try {
    if (StartMode == kStartModeRunTests) {
      SetPreloadStatus("Running unit tests...");
      StopWorkerThreads();
      SetExitCode(RunUnitTests(false, -1) ? 0 : 1);
      FreePreloadForm();
    } else {
      CreateMainWindow();
      // Last of the close: a new start may run from here on (it waits for
      // the closing mutex while the databases are closed).
      shutdown.Add(TShutdownPhase::Close, "running mutex", [] { SetRunningMutex(false); });
      // The usage session runs from the first start: the local log records
      // what happens from now on. The upload decision (which starts the
      // session when the upload is on) asks for consent; it never decides
      // whether the local log is written.
      if (!SessionRunning()) LogSessionStart();
      InstallUiWatch();
      shutdown.Add(TShutdownPhase::Close, "window watchers", [] { RemoveUiWatch(); });
      CopyAppFilesToData();
      if (AppSettings->ReadBool("General", "DetectMemoryLeaks", false)) StartMemTracking();
      ForceAppToForeground();
      if (MainWindowExists() && !MainWindowRestartPending()) {
        ::malloc_trim(0);
        if (file_index) StartScanScheduling();
        SignalUIReady();  // the scanner thread starts its loop
        RunMessageLoop();
      }
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

int Run(int argc, char** argv) {
  g_start_tick = plat::TickMillis();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  SetProgramArguments(args);
  g_program_path = plat::SelfExePath();
  auto app = CreateApplication(argc, argv);
  plat::SetWindowLogSink([](std::string_view line) { BaseLog(line); });
  plat::DeclarePointerMessage(WM_RUN_ON_UI_THREAD);

  // 1-3: flags, edition, graphics.
  ReadStartupFlags();
  SetEditionNames();
  const bool install_mode = IsInstallMode(g_program_path);
  const std::string program_folder = std::filesystem::path(g_program_path).parent_path().string();
  // In install mode the bundle comes out of the installer's checked records.
  if (!LoadGraphicsLibrary(install_mode ? InstallerGraphicsFolder(g_program_path) : program_folder)) {
    ShowStartupError("Error loading graphics DLL at startup. Please re-install.");
    ExitWithCode(8);
  }
  ShortcutName = SubstituteProductName("J8");
  ApplyEditionFileNames();
  std::srand(static_cast<unsigned>(plat::NowUnixMillis()));

  // 4: mode and key.
  TStartModeChoice choice = ChooseStartMode(args);
  if (!choice.key_ok) {
    ShowStartupError("The key name after \"basename\" cannot be used: \"" + choice.reg_key_name + "\"");
    throw StopStartup{};
  }
  StartMode = choice.start_mode;
  SetRegKeyName(choice.reg_key_name);
  uint32_t lap = 0;
  MetricsLap(lap);

  // 5-6.
  if (!IsMelvoEdition && install_mode) MigrateLegacyRegistryKeys();
  if (CheckBeforeInstall(install_mode)) throw StopStartup{};

  // 7: splash.
  if (!install_mode && !IsAnotherInstanceRunning() && !IsUninstallRun() &&
      ReadAppRegString("ShowSplashScreen", "Yes", true) == "Yes") {
    CreatePreloadForm(plat::IsDebuggerAttached() || StartMode == kStartModeRunTests);
    SetPreloadStatus("Launching J8...");
  }

  // 8-10: a closing copy, the single instance, the deskbar.
  if (IsAnotherInstanceClosing() && WaitForClosingInstance(30000)) {
    SetPreloadStatus("Waiting for J8 to close...");
    ShowStartupError("Can't start new " + AppDisplayName + " until previous finishes closing.");
    throw StopStartup{};
  }
  EnforceSingleInstance(install_mode);
  if (install_mode || IsUninstallRun()) {
    SetRunningMutex(false);
    if (IsDeskbandWindowPresent(false) && !UnloadDeskband(!IsUninstallRun())) {
      ShowStartupError(SubstituteProductName("You must exit the J8 Deskband."), TMsgDlgType::mtCustom);
      ExitWithCode(5);
    }
  }

  // 11-15: folders. The program folder keeps its real case.
  AppDir = program_folder;
  if (!IsUninstallRun() && StartMode != kStartModeRunTests) {
    if (install_mode) {
      StopTrayProgram();
    } else {
      // The icon is on until the user switches it off, as the options
      // dialog shows it; the tray program and the window read the value.
      if (ReadAppRegString("IconInSystemTray", "", true).empty()) WriteAppRegString("IconInSystemTray", "Yes", true);
      StartTrayProgram();
    }
  }
  if (!IsMelvoEdition && install_mode) MigrateLegacyDataFolder();
  SetDataPath(ResolveDataPath());
  InstallUsageLogSink();
  if (DataFolderNarrowed) WriteLogLine("Data folder rights narrowed: other users could read or write " + DataPath, true);
  plat::InstallFatalSignalReport(DataPath + "/crash.log");
  DeleteStaleAllTabFiles();
  if (StartMode == kStartModeRunTests) ResetTestData();
  CopyProductKeyValues();
  LoadPublisherDatabases(true);

  // 16-17: settings, language files.
  AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  UserEmail = AppSettings->ReadString("Debug", "UserEmail", "");
  ReportHeapStatusOnCrash = AppSettings->ReadBool("General", "ReportHeapStatusOnCrash", false);
  if (PreloadFormExists()) CheckLanguageFiles();
  LanguageTexts().Load(AppDir + "/languages.ini", FindTranslationFile(AppDir));

  // 18-22.
  MainThreadId = std::this_thread::get_id();
  MarkCurrentThread(ThreadRole::UI);
  CreateCrashReportWindow();
  // Before any other thread starts, as the buffered file asks.
  SetBufferedFileErrorHook(ReportBufferedFileError);
  SetScanLogErrorReporter([](const std::string& description, const std::exception& e) {
    ReportException(description, &e, false);
  });
  UpgradePending = false;
  WriteAppRegString("LastRunClosed", "Bad", true);
  StellentFolder = AppSettings->ReadString("General", "Stellant", "/opt/Stellant");
  SetPreloadStatus("Initializing application...");
  // No application display name: the windows' titles carry the product's
  // name themselves, and Qt would append it to each of them once more.
  LoadOptionalFeatures();
  ReadModeValues();

  // 23-28.
  if (IsUninstallRun()) {
    Uninstall();
  } else if (RunOneTimeInstall(install_mode)) {
    UnloadGraphicsLibrary();
    if (!IsMelvoEdition) DeleteLegacyRegistryKeys();
  } else {
    RunProper();
  }
  ShutdownProgram(IsUninstallRun());
  SetExitCode(2);
  return ProcessExitStatus();
}

}  // namespace

int RunProgram(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const StopStartup&) {
    return ProcessExitStatus();
  } catch (const std::exception& e) {
    // An exception that escapes the start-up (a folder that cannot be made,
    // the scanner thread's time-out) is reported and ends the run with the
    // code of an exception that reached the user-interface thread.
    std::string text = std::string("Unexpected error at startup: ") + e.what();
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!DataPath.empty()) {
      try {
        ReportException("Exception at startup (NON CRASH)", &e, false);
      } catch (...) {
      }
    }
    SetExitCode(10);
    return ProcessExitStatus();
  }
}

}  // namespace j8
