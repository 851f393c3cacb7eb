/*
 * Feeds the list model with Qt's input and carries out what the model asks of its view: moving
 * pixels, repainting, setting up the bars. The model holds the scroll position and the bars mirror
 * it, so each bar action ends by writing the model's offset back to the slider. Painting asks the
 * model which item lies at which height and passes the rows that touch the dirty area to the
 * painter, between BeginPaint and EndPaint. Setting a bar can resize the viewport in the middle of
 * model work, so settingBars_ puts that resize off.
 */
#include "ui/list/list_pane_widget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include "services/usage_log.h"

namespace j8 {

namespace {
TKeyMods ModsOf(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier)};
}

// Clears an optional when the scope ends.
struct ModsScope {
  // The slot is emptied on every way out of the scope, early returns included. It is not put back
  // to an earlier value, so an outer scope would find it empty after an inner one.
  ModsScope(std::optional<TKeyMods>& slot, TKeyMods m) : slot_(slot) { slot_ = m; }
  ~ModsScope() { slot_.reset(); }
  std::optional<TKeyMods>& slot_;
};
}  // namespace

// The model receives this object as its view before painter_, eventMods_ and the counters are
// initialized, so its constructor may keep the reference but must not call through it. CreateWnd
// comes last in the body for the same reason.
TListPane::TListPane(IListPaneHost& host, IRowPaintSource& rows, QWidget* parent, std::optional<double> dpiY)
    : QAbstractScrollArea(parent), host_(host), rows_(rows), model_(*this, host), painter_(rows, font()) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background, so paintEvent has to fill every dirty pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // actionTriggered comes after the slider position has moved but before value() follows, which
  // lets OnBarAction replace the position in time. setValue and setSliderPosition do not emit it,
  // so the model's own updates do not loop back.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int a) { OnBarAction(TScrollBarKind::Vertical, a); });
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int a) { OnBarAction(TScrollBarKind::Horizontal, a); });
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this,
          [this] { model_.HandleScroll(TScrollBarKind::Vertical, TScrollCode::EndScroll, 0); });
  connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this,
          [this] { model_.HandleScroll(TScrollBarKind::Horizontal, TScrollCode::EndScroll, 0); });
  double dpi = 96;
  if (dpiY)
    dpi = *dpiY;
  else if (QScreen* s = QGuiApplication::primaryScreen())
    dpi = s->logicalDotsPerInchY();
  model_.CreateWnd(dpi);
}

TListPane::~TListPane() = default;

int TListPane::ClientWidth() {
  return viewport()->width();
}
int TListPane::ClientHeight() {
  return viewport()->height();
}

// Qt repaints only the strip that a scroll uncovers: in a viewport 300 high, a dy of -18 moves the
// picture up and leaves 18 pixels at the bottom to paint.
void TListPane::ScrollPixels(int dx, int dy) {
  // Moving more than a page repaints everything anyway.
  if (std::abs(dy) >= viewport()->height() || std::abs(dx) >= viewport()->width())
    viewport()->update();
  else
    viewport()->scroll(dx, dy);
}

void TListPane::Invalidate() {
  viewport()->update();
}
// The toolkit paints pending updates before it waits for more input, so a
// deferred update shows as soon as an immediate repaint would, and the
// updates of one event are painted once.
void TListPane::RedrawNow() {
  viewport()->update();
}

void TListPane::SetScrollBar(TScrollBarKind kind, bool visible, int max, int page, int pos) {
  bool v = kind == TScrollBarKind::Vertical;
  QScrollBar* bar = v ? verticalScrollBar() : horizontalScrollBar();
  // A count rather than a flag, so that a nested call does not end the outer one's protection. It
  // must stay raised until the policies below are set, since those lay out the area again and can
  // call resizeEvent at once.
  ++settingBars_;
  {
    QSignalBlocker block(bar);
    // max is the last position inside the contents, and the bar's maximum is the offset that shows
    // the last page: max 18000000 with page 301 gives 17999700. Contents shorter than a page give
    // 0.
    int top = std::max(0, max - page + 1);
    // The range goes first because setValue clamps to it; a hidden bar gets 0 to 0 and therefore
    // position 0.
    bar->setRange(0, visible ? top : 0);
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(v ? model_.RowHeight() : 20);
    bar->setValue(pos);
    bar->setSliderPosition(pos);
  }
  Qt::ScrollBarPolicy want = visible ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (v && verticalScrollBarPolicy() != want) setVerticalScrollBarPolicy(want);
  if (!v && horizontalScrollBarPolicy() != want) setHorizontalScrollBarPolicy(want);
  --settingBars_;
}

// The two steps can differ: with rows of 18 in a viewport 300 high, the slider pages by 301 but
// the model by 288, which is 16 whole rows.
void TListPane::SyncBarPosition(TScrollBarKind kind) {
  bool v = kind == TScrollBarKind::Vertical;
  QScrollBar* bar = v ? verticalScrollBar() : horizontalScrollBar();
  // The slider applies its own idea of the step after this handler: put the
  // model's position in its place.
  bar->setSliderPosition(v ? model_.VertOffset() : model_.HorzOffset());
}

void TListPane::OnBarAction(TScrollBarKind kind, int action) {
  QScrollBar* bar = kind == TScrollBarKind::Vertical ? verticalScrollBar() : horizontalScrollBar();
  // Read before the model runs, because HandleScroll can lead to SetScrollBar, which overwrites
  // the slider position.
  int track = bar->sliderPosition();
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      model_.HandleScroll(kind, TScrollCode::LineDown, 0);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      model_.HandleScroll(kind, TScrollCode::LineUp, 0);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      model_.HandleScroll(kind, TScrollCode::PageDown, 0);
      break;
    case QAbstractSlider::SliderPageStepSub:
      model_.HandleScroll(kind, TScrollCode::PageUp, 0);
      break;
    case QAbstractSlider::SliderToMinimum:
      model_.HandleScroll(kind, TScrollCode::Top, 0);
      break;
    case QAbstractSlider::SliderToMaximum:
      model_.HandleScroll(kind, TScrollCode::Bottom, 0);
      break;
    case QAbstractSlider::SliderMove:
      model_.HandleScroll(kind, TScrollCode::ThumbTrack, track);
      break;
    default:
      break;
  }
  SyncBarPosition(kind);
  if (OnUserScroll) OnUserScroll();
}

void TListPane::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) painter_.SetFont(font());
}

void TListPane::scrollContentsBy(int, int) {
  // The model moves the pixels itself (ScrollPixels).
}

// During a key press the event's own modifiers count, so a key event sent by a program keeps its
// Shift even though nobody holds the key down. At other times the keyboard is asked.
TKeyMods TListPane::KeyModifiers() {
  if (eventMods_) return *eventMods_;
  return ModsOf(QGuiApplication::queryKeyboardModifiers());
}

int TListPane::WheelScrollLines() {
  return QApplication::wheelScrollLines();
}

void TListPane::HideHint() {
  QToolTip::hideText();
}

int TListPane::TextWidth(const std::string& text) {
  return fontMetrics().horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool TListPane::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Tab and Backtab go to the main form before the focus chain takes
    // them; what it leaves alone moves the focus on as usual.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
        host_.ListPaneKeyDown(k->key(), ModsOf(k->modifiers())))
      return true;
  }
  return QAbstractScrollArea::event(e);
}

bool TListPane::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* h = static_cast<QHelpEvent*>(e);
    std::string text = model_.HintAt(h->pos().x(), h->pos().y());
    if (text.empty()) {
      QToolTip::hideText();
      e->ignore();
    } else {
      QToolTip::showText(h->globalPos(), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         viewport());
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

void TListPane::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect dirty = e->rect();
  const int w = viewport()->width();
  const int rowH = model_.RowHeight();
  const int barW = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
  const bool focus = hasFocus();
  p.fillRect(dirty, Qt::white);
  rows_.BeginPaint();
  try {
    // With the database not ready no row is asked for and the area stays white, though the
    // empty-list notice below can still appear.
    if (rows_.DatabaseReady()) {
      model_.ForEachPaintedRow([&](int, int y, int32_t item) {
        QRect row(0, y, w, rowH);
        // The test against the dirty area comes before PaintRow, so a small scroll does not read
        // the cells of rows that are already on screen.
        if (item == -2 || !row.intersects(dirty)) return;  // -2: a white band below the end
        TResultRowPainter::TRowState st;
        st.item = item;
        st.selected = model_.IsSelected(item);
        st.listHasFocus = focus;
        painter_.PaintRow(p, row, st, model_.HorzOffset(), barW, model_.LineHeight(), palette());
      });
    }
    if (model_.ItemCount() <= 0) painter_.PaintEmpty(p, viewport()->rect(), focus);
  } catch (const std::exception& ex) {
    // An exception must not leave a paint handler: the rows painted so far
    // stay, the lock is released, the fault is logged.
    WriteLogLine(std::string("List paint failed: ") + ex.what() + " (NON CRASH)");
  }
  rows_.EndPaint();
}

void TListPane::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // A resize that arrives while detached is dropped, not kept for later: attaching again only sets
  // the flag, and the rows fit the new size after the next resize.
  if (!resizeAttached_) return;
  if (settingBars_ > 0) {
    // A scroll bar appeared or vanished while the model was at work: resize
    // once it is done.
    QTimer::singleShot(0, this, [this] {
      // Asked again, because the handler may have been detached since the timer was set. With the
      // pane as its context, the timer does not fire once the pane is destroyed.
      if (resizeAttached_) model_.HandleResize();
    });
    return;
  }
  model_.HandleResize();
}

// The order decides who gets a key: navigation keys go to the model and the host never hears of
// them, other keys go to the host, and select-all runs only if the host declined. The base class
// is not called, so its own arrow-key scrolling cannot move the bars as well.
void TListPane::keyPressEvent(QKeyEvent* e) {
  ModsScope scope(eventMods_, ModsOf(e->modifiers()));
  std::optional<TListNavKey> nav;
  switch (e->key()) {
    case Qt::Key_Up:
      nav = TListNavKey::Up;
      break;
    case Qt::Key_Down:
      nav = TListNavKey::Down;
      break;
    case Qt::Key_PageUp:
      nav = TListNavKey::PageUp;
      break;
    case Qt::Key_PageDown:
      nav = TListNavKey::PageDown;
      break;
    case Qt::Key_Home:
      nav = TListNavKey::Home;
      break;
    case Qt::Key_End:
      nav = TListNavKey::End;
      break;
    default:
      break;
  }
  if (nav) {
    model_.NavigationKey(*nav);
    e->accept();
    return;
  }
  // A Tab still arrives here when the focus had nowhere to go or Ctrl was held. Without this
  // branch the host would be told of it twice.
  if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
    e->ignore();  // the main form had it already (event())
    return;
  }
  if (host_.ListPaneKeyDown(e->key(), ModsOf(e->modifiers()))) {
    e->accept();
    return;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    model_.SelectAll();
    e->accept();
    return;
  }
  e->ignore();
}

void TListPane::mousePressEvent(QMouseEvent* e) {
  QPoint pos = e->position().toPoint();
  if (e->button() == Qt::LeftButton)
    model_.LeftPress(pos.x(), pos.y(), ModsOf(e->modifiers()));
  else if (e->button() == Qt::RightButton)
    model_.RightPress(pos.x(), pos.y(), ModsOf(e->modifiers()));
}

void TListPane::mouseReleaseEvent(QMouseEvent* e) {
  QPoint pos = e->position().toPoint();
  if (e->button() == Qt::LeftButton)
    model_.LeftRelease(pos.x(), pos.y());
  else if (e->button() == Qt::RightButton)
    model_.RightRelease(pos.x(), pos.y());
}

// Qt sends this in place of the second press, so the model sees press, release, double click,
// release.
void TListPane::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) model_.DoubleClick();
}

void TListPane::mouseMoveEvent(QMouseEvent* e) {
  QPoint pos = e->position().toPoint();
  model_.MouseMove(pos.x(), pos.y(), e->buttons() & (Qt::LeftButton | Qt::RightButton));
}

void TListPane::wheelEvent(QWheelEvent* e) {
  // Whole notches of 120 go to the model; the rest waits for more.
  wheelRemainder_ += e->angleDelta().y();
  // Division rounds toward zero, so the remainder keeps its sign: -130 gives one notch and leaves
  // -10. Eight steps of -15 make one notch, and a turn back first cancels what is left.
  int notches = wheelRemainder_ / 120;
  e->accept();
  if (notches == 0) return;
  wheelRemainder_ -= notches * 120;
  // Makes HasFocus() true while the model handles the wheel, and must be cleared right after or
  // the pane would go on claiming the focus.
  inWheel_ = true;
  model_.MouseWheel(notches * 120);
  inWheel_ = false;
  if (OnUserScroll) OnUserScroll();
}

void TListPane::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  if (HostAlive()) model_.FocusIn();
}

void TListPane::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  if (HostAlive()) model_.FocusOut();
}

// Once DetachHost has run this stays false. The window's own hidden flag is asked too, as a child
// can still count as visible while its window is going down.
bool TListPane::HostAlive() const {
  // A window being hidden, also by its own destructor after the main form
  // (the host) is gone, moves the focus among its children: nobody is told.
  return !hostDetached_ && isVisible() && !window()->testAttribute(Qt::WA_WState_Hidden);
}

}  // namespace j8
