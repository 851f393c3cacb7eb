/*
 * Hosts the item controls of a strip and ties them to its TCustomizePanel model. An event filter
 * on each attached control turns mouse events into panel coordinates and hands them to the model,
 * which decides whether they mean a click, a resize or a drag. Geometry flows back through
 * OnLayoutChanged, which runs PlaceItems. The view works out no positions itself and shows a
 * running drag as a floating picture of the control.
 */
#include "ui/header/customize_panel_view.h"

#include <QAbstractButton>
#include <QMouseEvent>

#include "platform/sys/clock.h"

namespace j8 {

TCustomizePanelView::TCustomizePanelView(TCustomizePanel& model, QWidget* parent) : QWidget(parent), model_(model) {
  model_.OnLayoutChanged = [this] { PlaceItems(); };
  snapshot_ = new QLabel(this);
  snapshot_->setFrameStyle(QFrame::Box | QFrame::Plain);
  snapshot_->hide();
}

// The callback captures this view, so it must be cleared before the view goes; the model must
// therefore still exist here.
TCustomizePanelView::~TCustomizePanelView() { model_.OnLayoutChanged = nullptr; }

int TCustomizePanelView::AddItem(QWidget* control, bool movable) {
  int id = model_.AddItem(control->width(), control->height(), movable);
  AttachControl(id, control);
  return id;
}

void TCustomizePanelView::AttachControl(int id, QWidget* control) {
  // setParent hides the control; the PlaceItems call below shows it again if its item is visible.
  control->setParent(this);
  control->installEventFilter(this);
  control->setMouseTracking(true);  // border hover shows the split cursor
  controls_[id] = control;
  PlaceItems();
}

QWidget* TCustomizePanelView::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.data();
}

int TCustomizePanelView::IdOf(QObject* control) const {
  for (const auto& [id, w] : controls_)
    if (w == control) return id;
  return -1;
}

void TCustomizePanelView::PlaceItems() {
  QWidget* previous = nullptr;
  for (const auto& [id, w] : controls_) {
    if (!w) continue;
    const TMoveablePanel* item = model_.ItemById(id);
    // An item the model has forgotten keeps its entry here, so its control is only hidden.
    if (!item) {
      w->hide();
      continue;
    }
    w->setGeometry(item->Left, item->Top, item->Width, item->Height);
    w->setVisible(item->Visible);
  }
  // Keyboard order follows the strip, row by row.
  for (int id : model_.GetVisibleIds()) {
    QWidget* w = Control(id);
    if (!w) continue;
    // Links neighbours in pairs: visible ids 1, 0, 2 give 1 to 0, then 0 to 2.
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
  setMinimumSize(model_.Width(), model_.Height());
  if (OnPlaced) OnPlaced();
}

void TCustomizePanelView::ApplyCursorAndCapture(QWidget* control) {
  if (model_.GetCursor() == TCustomizePanel::Cursor::HSplit)
    control->setCursor(Qt::SplitHCursor);
  else
    control->unsetCursor();
  // The capture needs nothing more: Qt keeps the pressed control's grab
  // while a button is held, and the hover is tracked on every control.
}

bool TCustomizePanelView::eventFilter(QObject* watched, QEvent* event) {
  int id = IdOf(watched);
  if (id < 0) return QWidget::eventFilter(watched, event);
  auto* control = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: break;
    default: return QWidget::eventFilter(watched, event);
  }
  auto* me = static_cast<QMouseEvent*>(event);
  QPoint p = control->mapTo(this, me->position().toPoint());
  uint64_t now = plat::TickMillis();
  bool pass = true;
  // A running drag consumes all four mouse event types, so no control sees a click midway.
  if (model_.DraggedId() >= 0) {
    if (event->type() == QEvent::MouseMove) {
      model_.DragMove(p.x(), p.y());
      snapshot_->move(model_.DragLeft(), model_.DragTop());
    } else if (event->type() == QEvent::MouseButtonRelease) {
      snapshot_->hide();
      model_.DragEnd();
      // A button whose release the drag kept must not stay pressed.
      if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setDown(false);
    }
    return true;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      pass = model_.ItemMouseDown(id, p.x(), p.y(), me->button() == Qt::LeftButton,
                                  event->type() == QEvent::MouseButtonDblClick, now);
      break;
    case QEvent::MouseMove:
      // On a move button() names no button, so the held state comes from buttons().
      pass = model_.ItemMouseMove(id, p.x(), p.y(), me->buttons() & Qt::LeftButton, now);
      // This move has just started the drag, so the picture is grabbed once; later moves take the
      // branch above.
      if (model_.DraggedId() == id) {
        snapshot_->setPixmap(control->grab());
        snapshot_->setGeometry(model_.DragLeft(), model_.DragTop(), control->width(), control->height());
        snapshot_->show();
        snapshot_->raise();
        pass = false;
      }
      break;
    default: pass = model_.ItemMouseUp(id, p.x(), p.y()); break;
  }
  ApplyCursorAndCapture(control);
  // The model answers whether the control should see the event, while Qt expects true to stop it,
  // hence the negation.
  return !pass;
}

}  // namespace j8
