/*
 * Shows how far the index scan behind the current tab has come, as a filled bar with a clickable
 * label on top. UpdateStatus drives it and is meant to be called repeatedly: it picks the scanner,
 * hides the bar if there is nothing to show, and otherwise copies the scan state and rebuilds the
 * label at a limited rate. Painting uses the state and progress kept by the last rebuild. Clicks
 * on the label go out through a callback, and SetYielding only notes a time that the next rebuild
 * reads.
 */
#include "ui/sched/progress_bar.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstdio>

#include "index/all_db.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/scanner.h"
#include "scan/scanner_manager.h"
#include "ui/model/tab_model.h"
#include "ui/sched/scan_schedule.h"

namespace j8 {

namespace {
// The text is rebuilt at most this often unless the shown scanner changed.
constexpr uint64_t kRefreshMs = 300;
// A shorter yield does not replace the percentage, so brief pauses do not make the text flicker.
constexpr uint64_t kYieldShownAfterMs = 500;
}  // namespace

// Text without "%p" is returned as it is, even while yielding. With 12.5, "Done %p" gives "Done
// 12.50%".
std::string FormatProgressText(const std::string& status_text, double percent, bool yielding) {
  if (status_text.find("%p") == std::string::npos) return status_text;
  if (yielding) return "Yielding to another program...";
  char number[32];
  std::snprintf(number, sizeof number, "%.2f%%", percent);
  std::string out = status_text;
  for (size_t pos = 0; (pos = out.find("%p", pos)) != std::string::npos;) {
    out.replace(pos, 2, number);
    // Continues behind the inserted number. Its own percent sign could otherwise form a new "%p"
    // with a following "p": "%pp" becomes "12.50%p" and must stay so.
    pos += std::char_traits<char>::length(number);
  }
  return out;
}

int ProgressOptionsPage(int tab_id, int shown_source) {
  int tab = tab_id;
  // A tab that covers all databases has no single page, so the source now shown chooses it.
  if (ScheduleDbOfTab(tab_id) == ALL_DB && shown_source >= 1) tab = ScheduleTabOfAllSource(shown_source);
  switch (tab) {
    case kTabFiles: return 1;
    case kTabWeb:
    case kTabFavorite:
    case kTabHistory: return 2;
    case kTabEmail: return 3;
    case kTabContact: return 4;
    case kTabCalendar: return 5;
    case kTabNotes: return 6;
    case kTabJournal: return 7;
    case kTabOTasks: return 8;
    default: return 0;
  }
}

TScanningProgressBar::TScanningProgressBar(QWidget* owner) : QWidget(owner) {
  setObjectName("m_progressBar");
  setFixedWidth(240);
  // The owner's height is read once, here; an owner of 10 pixels still gives a bar of 12.
  if (owner) setFixedHeight(std::max(12, owner->height() - 2));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  label_ = new QLabel(this);
  label_->setObjectName("ProgressLabelHint");
  label_->setAlignment(Qt::AlignCenter);
  label_->move(0, 1);
  QFont font = label_->font();
  font.setUnderline(true);
  label_->setFont(font);
  QPalette lp = label_->palette();
  lp.setColor(QPalette::WindowText, Qt::blue);
  label_->setPalette(lp);
  label_->setCursor(Qt::PointingHandCursor);
  label_->setAttribute(Qt::WA_TranslucentBackground);
  // A QLabel has no click signal, so its mouse presses are caught in eventFilter.
  label_->installEventFilter(this);
  hide();
}

double TScanningProgressBar::ShownPercent() const {
  return shown_progress_ ? shown_progress_->GetPercent() : 0;
}

bool TScanningProgressBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::LeftButton && OnProgressClick) OnProgressClick();
    // Presses of the other buttons are consumed too, without a call; other events take the normal
    // way.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TScanningProgressBar::SetYielding(bool value) {
  if (!value)
    yielding_since_ = 0;
  else if (yielding_since_ == 0)
    yielding_since_ = std::max<uint64_t>(1, plat::TickMillis());
}

void TScanningProgressBar::UpdateStatus() {
  int tab = CurrentTabId ? CurrentTabId() : kTabFiles;
  if (tab == kTabAttachment) tab = kTabEmail;
  TScannerManager* manager = TScannerManager::Get();
  TScanner* s = manager ? manager->ChooseProgressScanner(ScheduleDbOfTab(tab)) : nullptr;
  if (!s || !s->Progress().IsShown()) {
    hide();
    shown_scanner_ = nullptr;
    shown_progress_ = nullptr;
    return;
  }
  show();
  const uint64_t now = plat::TickMillis();
  // Another scanner's progress skips the wait. For the same one, after a rebuild at tick 1000 a
  // call at 1200 returns here and one at 1300 rebuilds.
  if (&s->Progress() == shown_progress_ && now - last_update_tick_ < kRefreshMs) return;
  std::unique_ptr<TCurScanState> entry;
  try {
    // If the copy fails or there is no entry, the method returns before any member is set: the old
    // text stays, and the next call tries again without waiting.
    entry = GetScannerVarConduit(false)->CopyScanState(s->DbId, s->Source);
  } catch (const std::exception&) {
    return;
  }
  if (!entry) return;
  shown_state_ = entry->State();
  last_update_tick_ = now;
  // Must be set before the label text is made, because ShownPercent reads it.
  shown_progress_ = &s->Progress();
  shown_scanner_ = s;
  auto text = [this](const std::string& key, const char* english) {
    std::string t = Text ? Text(key) : std::string();
    return QString::fromStdString(t.empty() ? english : t);
  };
  label_->setToolTip(shown_state_ == kStateComplete
                         ? text("ProgressComplete", "Search results are complete.  Click for indexing options.")
                         : text("ProgressIncomplete",
                                "Search results are not yet complete.  Click for indexing options."));
  // A yield begun at tick 2000 counts from 2501 on, and appears with the next rebuild.
  const bool yielding = yielding_since_ != 0 && now - yielding_since_ > kYieldShownAfterMs;
  label_->setText(QString::fromStdString(FormatProgressText(entry->StatusText(), ShownPercent(), yielding)));
  // The label must take its new size first, since centring uses its width. One wider than the bar
  // starts at the left edge.
  label_->adjustSize();
  label_->move(std::max(0, (width() - label_->width()) / 2), 1);
  update();
}

void TScanningProgressBar::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // In other states no bar is drawn and only the label shows.
  if (shown_state_ != kStateScanning && shown_state_ != kStatePaused) return;
  QPainter p(this);
  // At 240 pixels, 100 percent gives 239, which from x = 1 reaches the last pixel. At 0 percent
  // one pixel is still drawn.
  const int w = std::max(1, static_cast<int>(std::lround(ShownPercent() * 0.01 * (width() - 1))));
  p.fillRect(QRect(1, 1, w, height() - 2), QColor(0x99, 0x99, 0x99));
  p.setPen(QColor(0x66, 0x66, 0x66));
  p.drawLine(0, 0, width() - 1, 0);
  p.drawLine(0, 1, 0, height() - 1);
}

}  // namespace j8
