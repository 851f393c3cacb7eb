/*
 * Gives the running window a message dialog and a timing check on its event loop. InstallUiWatch
 * registers the dialog's factory and, if the setting is on, connects to the dispatcher so that a
 * checker lives from each waking to the next wait; RemoveUiWatch undoes both. They share one
 * checker and one pair of connections, so an install needs its removal before the next.
 */
#include "app/ui_watch.h"

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "services/event_log.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"
#include "services/watchdog.h"

namespace j8 {

namespace {

constexpr uint32_t kPassLimitMs = 200;

std::unique_ptr<TTimingChecker> g_checker;
QMetaObject::Connection g_awake, g_block;

class TNewEventViewerMsgsDlg : public INewEventViewerMsgsDlg {
 public:
  TNewEventViewerMsgsDlg() {
    dialog_.setObjectName("NewEventViewerMsgsDlg");
    dialog_.setWindowTitle("New Messages");
    dialog_.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* top = new QVBoxLayout(&dialog_);
    auto* frame = new QLabel(kNewEventViewerMsgsText);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setWordWrap(true);
    frame->setMargin(8);
    top->addWidget(frame);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    auto* launch = new QPushButton("Launch Event Viewer");
    launch->setObjectName("LaunchBtn");
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(launch);
    top->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &dialog_, [this] { dialog_.hide(); });
    QObject::connect(launch, &QPushButton::clicked, &dialog_, [] { LaunchEventViewer(); });
  }
  bool IsVisible() override { return dialog_.isVisible(); }
  bool Show() override {
    dialog_.adjustSize();
    dialog_.show();
    return dialog_.isVisible();
  }

 private:
  QDialog dialog_;
};

}  // namespace

void InstallUiWatch() {
  // The factory goes in first, so that the call below can build the dialog when there is something
  // to show.
  SetNewEventViewerMsgsDlgFactory([] { return std::make_unique<TNewEventViewerMsgsDlg>(); });
  ShowNewEventViewerMessages();
  // Only the timing check depends on the setting; the dialog's part is already done at this
  // return.
  if (!AppSettings || AppSettings->ReadInteger("General", "TimingCheckers", 0) != 1) return;
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  if (!loop) return;
  WriteLogLine("TimingCheckers: each pass of the window's event loop is watched (" + std::to_string(kPassLimitMs) +
               " ms)");
  // A pass runs from the loop's waking to its next wait.
  g_awake = QObject::connect(loop, &QAbstractEventDispatcher::awake, [] {
    // A checker already running is kept, so a repeated waking does not restart the time of the
    // pass.
    if (!g_checker) g_checker = std::make_unique<TTimingChecker>(kPassLimitMs);
  });
  // Ending the checker before the loop waits keeps idle time out of the measure.
  g_block = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [] { g_checker.reset(); });
}

void RemoveUiWatch() {
  QObject::disconnect(g_awake);
  QObject::disconnect(g_block);
  // Removal can come in the middle of a pass, whose checker would otherwise live on with no signal
  // left to end it.
  g_checker.reset();
  FreeNewEventViewerMsgsDlg();
  SetNewEventViewerMsgsDlgFactory({});
}

}  // namespace j8
