#include "app/scan_scheduling.h"

#include "app/file_indexing.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <tuple>

#include "app/language_files.h"
#include "app/qt_shell.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/email_scanner.h"
#include "scan/conduit.h"
#include "scan/file_scanner.h"
#include "scan/scanner_events.h"
#include "scan/scanner_host.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/main_form.h"
#include "ui/sched/progress_bar.h"
#include "ui/sched/scan_schedule.h"
#include "ui/sched/scan_setup.h"

namespace j8 {

namespace {

// A scan's percentage moves without reports: the status bar's progress
// display follows it this often while it changes.
constexpr int kProgressUpdateMs = 250;
constexpr int kProgressStillRounds = 3;

std::unique_ptr<TScanSchedule> g_schedule;
TScanningProgressBar* g_bar = nullptr;  // owned by the status bar
std::unique_ptr<QTimer> g_bar_timer;
int g_bar_refreshes_left = kProgressStillRounds;  // rounds without a change before the timer stops

// The scanners learn at once when the window is minimized or restored.
class TMinimizedWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && g_schedule) g_schedule->UpdateAppMinimized();
    return QObject::eventFilter(watched, event);
  }
};

// The options page of the tab (or of the scanner the display shows); the
// attachments first explain what is indexed of them.
void ProgressBarClick(TMainForm& form) {
  const int tab = form.CurrentTabId();
  TScanner* shown = g_bar ? g_bar->ShownScanner() : nullptr;
  const int source = shown && shown->DbId == ALL_DB ? shown->Source : 0;
  if (tab == 3 && source == 0) {
    ShowAttachmentsIndexingDialog(0);
    return;
  }
  ShowOptionsDialog(ProgressOptionsPage(tab, source), 0, false);
}

}  // namespace

void StartScanScheduling() {
  TMainForm* form = DesktopMainForm();
  if (!form || g_schedule) return;
  TFileScanner::SetDesktopWindowPresent(true);
  GetScannerVarConduit(true)->LoadSettings();
  // The last run's scan states (last full scans, scans left unfinished),
  // taken by the scanners before the set-up below starts any.
  if (TScannerManager* manager = TScannerManager::Get()) manager->RestoreScanStates();
  StartFileScanWhenRulesChanged();

  TScanScheduleWindow w;
  w.WindowIndex = 0;
  w.TabIds = [form] {
    std::vector<int> ids;
    for (const TTabInfo& t : form->TabModel().Tabs()) ids.push_back(t.TabId);
    return ids;
  };
  w.CurrentTabId = [form] { return form->CurrentTabId(); };
  w.CurrentColumns = [form] {
    std::vector<std::pair<std::string, std::string>> out;
    const TTabInfo* tab = form->TabModel().CurTab();
    if (!tab) return out;
    for (int i = 0; i < tab->NumCols(); ++i)
      out.emplace_back(tab->Columns[i].Name, form->ColumnFilterText(tab->TabId, i));
    return out;
  };
  w.AppActive = [] { return QApplication::activeWindow() != nullptr; };
  w.AppMinimized = [form] { return form->isMinimized(); };
  g_schedule = std::make_unique<TScanSchedule>(std::move(w));

  form->installEventFilter(new TMinimizedWatch(form));
  g_bar = new TScanningProgressBar(form->statusBar());
  g_bar->CurrentTabId = [form] { return form->CurrentTabId(); };
  g_bar->Text = [](const std::string& key) { return LanguageText(key); };
  g_bar->OnProgressClick = [form] { ProgressBarClick(*form); };
  form->statusBar()->addPermanentWidget(g_bar);
  SetScanYieldingHandler([](bool yielding) {
    RunOnUiThread([yielding] {
      if (g_bar) g_bar->SetYielding(yielding);
    });
  });
  g_bar_timer = std::make_unique<QTimer>();
  QObject::connect(g_bar_timer.get(), &QTimer::timeout, [] {
    // Once the display is gone or the window closes, nothing is drawn.
    if (!g_bar || DisplayLost() || AppClosing) {
      g_bar_timer->stop();
      return;
    }
    const auto shown = [] {
      return std::make_tuple(g_bar->isVisible(), g_bar->ShownState(), g_bar->ShownPercent(), g_bar->Label()->text());
    };
    const auto before = shown();
    g_bar->UpdateStatus();
    // The display refreshes at most every 300 ms: it is followed until it
    // stood still for a few rounds; the scanners' next report or a tab
    // switch starts it again.
    if (shown() != before)
      g_bar_refreshes_left = kProgressStillRounds;
    else if (--g_bar_refreshes_left <= 0)
      g_bar_timer->stop();
  });
  form->AddScannerViewListener([](bool reported) {
    if (reported && g_schedule) g_schedule->ScannerViewChanged();
    if (!g_bar_timer) return;
    g_bar_refreshes_left = kProgressStillRounds;
    if (!g_bar_timer->isActive()) g_bar_timer->start(kProgressUpdateMs);
  });
  g_bar_timer->start(kProgressUpdateMs);

  // The set-up of this start. Nothing notices what changes on the disk and
  // in the mail files while the program is not running, so the file scan
  // and the scans of the mail clients found start with every start. A
  // client is found when its scanner exists and the client is on this
  // computer; the others are completed (and at the first start scheduled
  // never), so that they do not wait in line as if they were indexing.
  // Outlook always counts as found: its data files are listed in the
  // options later, and its schedule must then run.
  std::vector<bool> found(5, false);
  {
    auto conduit = GetScannerVarConduit(false);
    for (int source = 1; source <= 5; ++source) {
      try {
        found[source - 1] =
            conduit->CopyScanState(ALL_DB, source) != nullptr && (source == 1 || IsClientInstalled(source));
      } catch (const std::exception&) {
      }
    }
  }
  auto setup = std::make_shared<TSetupScannersStruct>(MakeSetupScannersStruct(found));
  if (setup->forceScanFiles == 0) setup->forceScanFiles = 1;
  setup->startFoundEmailClients = true;
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([setup] { SetupScanners(*setup); }));

  TFileScanner::SetChangesWaitingHandler([] {
    GetScanHost().RunOnUiThread([] {
      if (!g_schedule) return;
      g_schedule->CheckFileChanges();
      g_schedule->ArmTick();  // a request not taken yet is repeated
    });
  });
  g_schedule->EnableScanTimers(true);
  g_schedule->LoadPoliteBackground();
  g_schedule->UpdateAppActive();
  WakeScannerThread();
}

void StopScanScheduling() {
  TFileScanner::SetChangesWaitingHandler(nullptr);
  SetScanYieldingHandler(nullptr);
  g_bar_timer.reset();
  if (g_schedule) g_schedule->EnableScanTimers(false);
  g_schedule.reset();
  g_bar = nullptr;  // the status bar frees it with the window
  TFileScanner::SetDesktopWindowPresent(false);
}

TScanSchedule* ProgramScanSchedule() {
  return g_schedule.get();
}

TScanningProgressBar* ProgramProgressBar() {
  return g_bar;
}

}  // namespace j8
