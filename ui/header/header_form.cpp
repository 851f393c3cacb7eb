/*
 * Puts widgets around the header logic: the tab buttons, the search box and their layout, plus
 * small window helpers. The constructor gives the header a way to measure buttons, lets it build
 * the strip, then attaches one button per strip item. Clicks go to THeaderForm::SelectTab, and the
 * checked state is then read back from the header, so the header stays the owner of the current
 * tab. Buttons added or removed later must change in buttons_, the header and the strip view
 * together.
 */
#include "ui/header/header_form.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <set>

#include "base/exception.h"
#include "scan/conduit.h"
#include "services/helpers_settings.h"
#include "services/identity.h"

namespace j8 {

namespace {

constexpr int kDefaultWidth = 884, kDefaultHeight = 44;
constexpr int kTabPadding = 24, kTabHeight = 22;

// Every key pressed in the program and not yet released.
class TKeyTracker : public QObject {
 public:
  // As a child of the application object the tracker is deleted with it, and as a filter on that
  // object it sees events for all its widgets.
  TKeyTracker() : QObject(qApp) {
    qApp->installEventFilter(this);
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      // While another program is active, key releases do not arrive here; without the clearing
      // such keys would count as held for good.
      if (s != Qt::ApplicationActive) keys_.clear();
    });
  }
  int Count() const { return static_cast<int>(keys_.size()); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
      auto* k = static_cast<QKeyEvent*>(e);
      // A held key produces repeated events that are no real press or release. The filter may also
      // see one event several times on its way up the parents, which a set absorbs.
      if (!k->isAutoRepeat()) {
        if (e->type() == QEvent::KeyPress)
          keys_.insert(k->key());
        else
          keys_.erase(k->key());
      }
    }
    return QObject::eventFilter(o, e);
  }

 private:
  std::set<int> keys_;
};

}  // namespace

TTabButton::TTabButton(const QString& caption, int tab_id, QWidget* parent)
    : QPushButton(caption, parent), tab_id_(tab_id) {
  setCheckable(true);
  // A click on a tab leaves the keyboard focus where it was, for example in the search box.
  setFocusPolicy(Qt::NoFocus);
  resize(SizeFor(caption, font()));
}

QSize TTabButton::SizeFor(const QString& caption, const QFont& font) {
  // A caption 40 pixels wide gives a button of 64 x 22.
  return QSize(QFontMetrics(font).horizontalAdvance(caption) + kTabPadding, kTabHeight);
}

void TTabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The checked tab uses the full height; the others start 3 pixels lower, so the current one
  // stands out.
  QRect r = rect().adjusted(1, isChecked() ? 0 : 3, -2, 0);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.moveTo(r.bottomLeft());
  path.lineTo(r.left(), r.top() + 4);
  path.quadTo(r.topLeft(), QPointF(r.left() + 4, r.top()));
  path.lineTo(r.right() - 4, r.top());
  path.quadTo(r.topRight(), QPointF(r.right(), r.top() + 4));
  path.lineTo(r.bottomRight());
  QColor face = isChecked() ? QColor(255, 255, 255) : underMouse() ? QColor(232, 236, 244) : QColor(214, 211, 214);
  p.fillPath(path, face);
  p.setPen(QColor(132, 130, 132));
  p.drawPath(path);
  p.setRenderHint(QPainter::Antialiasing, false);
  QFont f = font();
  f.setBold(isChecked());
  p.setFont(f);
  p.setPen(Qt::black);
  p.drawText(r, Qt::AlignCenter, text());
}

THeaderFormWidget::THeaderFormWidget(THeaderForm& header, bool file_picker, QWidget* parent)
    : QWidget(parent), header_(header) {
  // Qt no longer clears the background, so paintEvent has to cover the whole rectangle; its
  // gradient does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(kDefaultWidth, kDefaultHeight);
  // Has to be in place before FormCreate, or the strip would be built with the 80 x 22 fallback
  // sizes.
  header_.TabButtonSize = [this](const TTabInfo& tab) {
    QSize s = TTabButton::SizeFor(QString::fromStdString(tab.Name), font());
    return std::pair<int, int>{s.width(), s.height()};
  };
  header_.FormCreate(file_picker, width(), height());
  if (TCustomizePanel* strip = header_.TabStrip()) {
    strip_view_ = new TCustomizePanelView(*strip, this);
    TTabModel& tabs = header_.Host().TabModel();
    for (int index : tabs.TabButtonOrder()) {
      const TTabInfo& tab = tabs.Tab(index);
      // A negative index means the tab got no strip item, so there is nothing to attach a button
      // to.
      if (tab.TabButtonIndex < 0) continue;
      strip_view_->AttachControl(tab.TabButtonIndex, MakeTabButton(tab));
    }
  }
  focus_to_tree_timer_.setSingleShot(true);
  focus_to_tree_timer_.setInterval(THeaderForm::kFocusToTreeDelayMs);
  QObject::connect(&focus_to_tree_timer_, &QTimer::timeout, this, [this] {
    if (FocusResults) FocusResults();
  });
  // The focus monitor follows focus changes instead of polling, so an idle
  // window does no work; its rule is the model's.
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) { MonitorFocus(); });

  // The desktop header tells the scanners whether the program is active.
  if (header_.WindowIndex() == 0)
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
      GetScannerVarConduit(true)->SetAppActive(state == Qt::ApplicationActive);
    });

  if (SettingsReadString("General", "CrashNowButton", "") == "LetMeDebug") {
    auto* b = new QPushButton("Crash Now!", this);
    b->move(0, 0);
    QObject::connect(b, &QPushButton::clicked, this, [this] {
      Exception e("FORCED CRASH: CrashNow button clicked (NON CRASH)");
      if (ReportException) ReportException(e);
    });
  }
  if (SettingsReadString("General", "LogMemMapButton", "") == "LetMeDebug") {
    auto* b = new QPushButton("Log MemMap!", this);
    b->move(b->sizeHint().width(), 0);
    QObject::connect(b, &QPushButton::clicked, this, [this] {
      if (LogMemMapStats) LogMemMapStats();
    });
  }
}

TTabButton* THeaderFormWidget::TabButton(int tab_id) const {
  auto it = buttons_.find(tab_id);
  return it == buttons_.end() ? nullptr : it->second;
}

void THeaderFormWidget::ShowCurrentTabButton() {
  // Sets all buttons, not just one, because a click toggles a checkable button by itself: clicking
  // the current tab would otherwise leave it unchecked.
  for (auto& [id, button] : buttons_) button->setChecked(id == header_.GetCurrentTabId());
}

TTabButton* THeaderFormWidget::MakeTabButton(const TTabInfo& tab) {
  TTabModel& tabs = header_.Host().TabModel();
  auto* button = new TTabButton(QString::fromStdString(tabs.GetTabListName(tabs.IndexOfTab(&tab))), tab.TabId);
  buttons_[tab.TabId] = button;
  // The handler keeps the id, not the reference to the tab, so it does not depend on the tab
  // object staying in place.
  const int tab_id = tab.TabId;
  QObject::connect(button, &QPushButton::clicked, this, [this, tab_id] {
    header_.SelectTab(tab_id, false);
    ShowCurrentTabButton();
  });
  return button;
}

void THeaderFormWidget::AddTabButton(const TTabInfo& tab) {
  // No strip (window 1, file picker) or a button already there: a second call for the same tab
  // changes nothing.
  if (!strip_view_ || buttons_.count(tab.TabId)) return;
  TTabButton* button = MakeTabButton(tab);
  // AddItem takes the control's current size as the item size, so the resize must come first. It
  // measures with the header's font, as the start-up sizes do.
  button->resize(TTabButton::SizeFor(button->text(), font()));
  header_.AddTabButtonId(tab.TabId, strip_view_->AddItem(button));
  RefreshTabStrip();
}

void THeaderFormWidget::RemoveTabButton(int tab_id) {
  auto it = buttons_.find(tab_id);
  if (it == buttons_.end()) return;
  // The strip item goes first, while its control still exists; then the button is deleted and its
  // map entry, which would dangle, is erased.
  header_.RemoveTabButton(tab_id);
  delete it->second;
  buttons_.erase(it);
  RefreshTabStrip();
}

void THeaderFormWidget::RefreshTabStrip() {
  if (!strip_view_) return;
  strip_view_->PlaceItems();
  Relayout();
  ShowCurrentTabButton();
}

void THeaderFormWidget::ClickTabButton(int tab_id) {
  if (TTabButton* b = TabButton(tab_id)) b->click();
}

void THeaderFormWidget::SetSearchBox(QWidget* box) {
  search_box_ = box;
  if (box) {
    // Qt hides a widget when its parent changes, so it has to be shown again.
    box->setParent(this);
    box->show();
  }
  Relayout();
  updateGeometry();
}

void THeaderFormWidget::StartFocusToTreeTimer() { focus_to_tree_timer_.start(); }

void THeaderFormWidget::MonitorFocus() {
  if (!isVisible() || !FocusedColumnPanel) return;
  // TrackFocusedColumn comes first in the condition, so the new focus is recorded even when no
  // repaint callback is set.
  if (header_.TrackFocusedColumn(FocusedColumnPanel()) && RefreshCurrentStrip) RefreshCurrentStrip();
}

QSize THeaderFormWidget::sizeHint() const {
  int box = search_box_ ? search_box_->sizeHint().height() : 0;
  int strip = strip_view_ ? header_.TabStrip()->Height() : 0;
  // A box 24 high and a strip 22 high need 4 + 24 + 6 + 22 = 56. Without a box the sum is 32 and
  // the default of 44 applies.
  return QSize(kDefaultWidth, std::max(kDefaultHeight, 4 + box + 6 + strip));
}

void THeaderFormWidget::resizeEvent(QResizeEvent*) { Relayout(); }

void THeaderFormWidget::Relayout() {
  if (search_box_) {
    int h = search_box_->sizeHint().height();
    // The width stays between 120 and 420: a header of 300 gives 284, one of 884 gives 420, one of
    // 100 gives 120.
    search_box_->setGeometry(8, 4, std::max(120, std::min(420, width() - 16)), h);
  }
  if (strip_view_) {
    int h = header_.TabStrip()->Height();
    // Anchored to the lower edge. A strip wider than the header keeps its full width and is
    // clipped instead of squeezed.
    strip_view_->setGeometry(8, height() - h, std::max(width() - 8, header_.TabStrip()->Width()), h);
  }
}

void THeaderFormWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(236, 238, 243));
  g.setColorAt(1, QColor(206, 210, 220));
  p.fillRect(rect(), g);
  p.setPen(QColor(132, 130, 132));
  p.drawLine(0, height() - 1, width(), height() - 1);
}

void THeaderFormWidget::mouseReleaseEvent(QMouseEvent*) { releaseMouse(); }

void FocusSearchBox(QWidget* form, QWidget* box) {
  if (!form || !box) return;
  // Qt keeps it as its window's focus widget and gives it the keyboard once
  // the window and the box are shown.
  box->setFocus(Qt::OtherFocusReason);
}

void ShowAppInTaskbar(QWidget* window, bool visible) {
  if (!window) return;
  bool tool = window->windowFlags().testFlag(Qt::Tool);
  if (!TaskbarStyleChanges(visible, tool)) return;
  // Read before hide(), which would make it false. Changing window flags also hides a window in
  // Qt, so it must be shown again afterwards.
  bool shown = window->isVisible();
  window->hide();
  window->setWindowFlag(Qt::Tool, !visible);
  // Asking for a taskbar button also shows a window that was hidden; taking the button away leaves
  // a hidden window hidden.
  if (shown || visible) window->show();
}

std::string OpenContactPage(int code, bool open) {
  std::string url =
      BuildContactUrl(code, SettingsReadString("General", "ContactHost", ""), GetLogId(), GetVersionString());
  // The address is returned in either case, so a caller can pass false to get it without starting
  // a browser.
  if (open && !url.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  return url;
}

int CountKeysDown() {
  if (!qApp) return 0;
  static QPointer<TKeyTracker> tracker;  // goes with its application object
  // Created on the first call, so keys already held at that moment are not counted. When the
  // application object goes, the QPointer turns null and a later application gets a new tracker.
  if (!tracker) tracker = new TKeyTracker;
  return tracker->Count();
}

}  // namespace j8
