/*
 * Draws the header strip and passes its input on to the strip model and its host. The strip view
 * makes one header per column and attaches it to the panel view under the column index, so panel
 * item ids, model columns and headers_ share one numbering. Text typed into a filter goes to the
 * model first and then to the host, while a mouse release goes to the model, which decides what it
 * means. The sideways position lives in the model's HeaderScroll, which the fillers are painted
 * from as well.
 */
#include "ui/header/column_strip_view.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/sort_spec.h"

namespace j8 {

namespace {

QColor StripColour() {
  unsigned c = TColumnStrip::kStripColour;
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// A header's face: a left edge, a vertical gradient filler and a right
// border; the face of the header whose edit has the focus is lighter.
void PaintHeaderFace(QPainter& p, const QRect& r, bool high) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, high ? QColor(250, 252, 255) : QColor(246, 245, 246));
  g.setColorAt(1, high ? QColor(205, 222, 246) : QColor(214, 211, 214));
  p.fillRect(r, g);
  p.setPen(QColor(255, 255, 255));
  p.drawLine(r.left(), r.top(), r.left(), r.bottom());
  p.setPen(QColor(132, 130, 132));
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
}

// x, y is the top-left corner of a box 8 wide and 5 high; the triangle points down for descending
// and up for ascending. Antialiasing is on for the slanted edges alone and is switched off again
// for later drawing.
void PaintSortMarker(QPainter& p, int x, int y, bool descending) {
  QPainterPath tri;
  if (descending) {
    tri.moveTo(x, y);
    tri.lineTo(x + 8, y);
    tri.lineTo(x + 4, y + 5);
  } else {
    tri.moveTo(x + 4, y);
    tri.lineTo(x + 8, y + 5);
    tri.lineTo(x, y + 5);
  }
  tri.closeSubpath();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(tri, QColor(64, 64, 64));
  p.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

THeaderPanelView::THeaderPanelView(TColumnStrip& strip, int column, QWidget* parent)
    : QWidget(parent), strip_(strip), column_(column) {
  const TStripColumn& c = strip.Column(column);
  resize(c.Width, TColumnStrip::kHeaderHeight);
  // Qt does not clear the background of such a widget, so paintEvent has to cover the whole
  // rectangle, which PaintHeaderFace does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (c.HasEdit) {
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setAccessibleName(QString::fromStdString(c.Name));
    edit_->setTextMargins(1, 0, 1, 0);
    // Focus and key events go to the edit and not to this widget, so eventFilter is where the
    // header learns of them.
    edit_->installEventFilter(this);
    // textEdited fires for typing but not for setText. The text is stored before the host is told,
    // so a handler that reads the filter text finds the new one.
    QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this](const QString& text) {
      strip_.SetFilterText(column_, text.toStdString());
      strip_.Host().ColumnTextChange(strip_.TabId(), column_);
    });
    // Text set by the program (a restored search) is recorded without a search.
    QObject::connect(edit_, &QLineEdit::textChanged, edit_,
                     [this](const QString& text) { strip_.SetFilterText(column_, text.toStdString()); });
    // Giving the header the focus puts the cursor in its edit.
    setFocusProxy(edit_);
  }
}

void THeaderPanelView::resizeEvent(QResizeEvent*) {
  if (!edit_) return;
  TStripRect r = TColumnStrip::EditRect(width());
  // A header 10 wide leaves an edit of width 0; the max keeps a narrower one from giving a
  // negative width.
  edit_->setGeometry(r.Left, r.Top, std::max(0, r.Width), r.Height);
}

void THeaderPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  bool high = edit_ && edit_->hasFocus();
  PaintHeaderFace(p, rect(), high);
  const TStripColumn& c = strip_.Column(column_);
  QString caption = QString::fromStdString(c.Caption.empty() ? c.Name : c.Caption);
  QFontMetrics fm(font());
  int caption_width = fm.horizontalAdvance(caption);
  TStripRect cr = TColumnStrip::CaptionRect(caption_width);
  p.setPen(Qt::black);
  p.setClipRect(QRect(cr.Left, 0, cr.Width, fm.height() + TColumnStrip::kCaptionY));
  p.drawText(TColumnStrip::kCaptionX, TColumnStrip::kCaptionY + fm.ascent(), caption);
  // The clip ends just after the caption and the marker lies beyond it, so with clipping still on
  // the marker would not appear.
  p.setClipping(false);
  // The keys are asked for at every paint, so the marker follows the current sort. No function, or
  // a null result, means no marker.
  const TSortSpec* keys = SortKeys ? SortKeys() : nullptr;
  if (!keys || column_ >= strip_.ColumnCount()) return;
  TSortMarker m = TColumnStrip::SortMarkerFor(strip_.FieldOf(column_), *keys);
  if (!m.Shown) return;
  int mx = TColumnStrip::MarkerX(caption_width);
  PaintSortMarker(p, mx, TColumnStrip::kMarkerTop, m.Descending);
  if (m.Number > 0) {
    QString n = QString::number(m.Number);
    p.setPen(QColor(64, 64, 64));
    // The number is right-aligned against the marker: with the marker at 60 and a digit 6 wide, it
    // starts at 52.
    p.drawText(mx - 2 - fm.horizontalAdvance(n), TColumnStrip::kMarkerTop + fm.ascent() - 2, n);
  }
}

// Taking the press makes this header the receiver of its release.
void THeaderPanelView::mousePressEvent(QMouseEvent* e) { e->accept(); }

void THeaderPanelView::mouseReleaseEvent(QMouseEvent* e) {
  // 0 stands for the other buttons, which the strip ignores.
  int button = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 0;
  QPoint pos = e->position().toPoint();
  strip_.HeaderPanelMouseUp(column_, button, pos.x(), pos.y(), e->modifiers() & Qt::ShiftModifier);
  // The markers of every header may have changed.
  if (parentWidget()) parentWidget()->update();
  for (QWidget* w : parentWidget() ? parentWidget()->findChildren<THeaderPanelView*>() : QList<THeaderPanelView*>())
    w->update();
}

bool THeaderPanelView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::FocusIn) {
      strip_.Host().ColumnEnter(strip_.TabId(), column_);
      update();
    } else if (event->type() == QEvent::FocusOut) {
      update();
    } else if (event->type() == QEvent::KeyRelease) {
      strip_.Host().ColumnKeyUp(strip_.TabId(), column_, static_cast<QKeyEvent*>(event)->key());
    }
  }
  // The events are watched and not consumed: the base class returns false, so the edit still
  // handles them.
  return QWidget::eventFilter(watched, event);
}

TColumnStripView::TColumnStripView(TColumnStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  panel_view_ = new TCustomizePanelView(strip.Panel(), this);
  for (int i = 0; i < strip.ColumnCount(); ++i) {
    auto* header = new THeaderPanelView(strip, i);
    headers_.push_back(header);
    panel_view_->AttachControl(i, header);
  }
  // The panel view takes the panel's size, at least 1 x 1 even when no item is placed.
  // updateGeometry tells a parent layout to ask again for sizeHint, which is computed from the
  // same panel.
  panel_view_->OnPlaced = [this] {
    panel_view_->resize(std::max(strip_.Panel().Width(), 1), std::max(strip_.Panel().Height(), 1));
    update();
    updateGeometry();
  };
  panel_view_->PlaceItems();
  // HeaderScroll is zero or negative and ScrollTo takes the list's positive offset, hence the
  // sign: -100 goes in as 100 and is stored as -100 again.
  ScrollTo(-strip_.HeaderScroll);
}

int TColumnStripView::StripHeight() const {
  return std::max(strip_.Panel().Height(), static_cast<int>(TColumnStrip::kHeaderHeight));
}

QSize TColumnStripView::sizeHint() const { return QSize(strip_.Panel().Width(), StripHeight()); }

void TColumnStripView::ScrollTo(int x) {
  strip_.HeaderScroll = -std::max(0, x);
  panel_view_->move(strip_.HeaderScroll, 0);
  update();
}

int TColumnStripView::ItemWidth(int row, int index) {
  // A row or index out of range gives id -1, for which no item is found, and so a width of 0.
  const TMoveablePanel* item = strip_.Panel().ItemById(strip_.Panel().IdAt(row, index));
  return item ? item->Width : 0;
}

void TColumnStripView::ScrollChildrenBy(int delta) {
  // Moves the widget but leaves HeaderScroll alone; that value is set through SetHeaderScroll. The
  // two must agree, or the fillers no longer start where the headers end.
  panel_view_->move(panel_view_->x() + delta, 0);
  update();
}

int TColumnStripView::FocusedColumnPanel() const {
  for (THeaderPanelView* h : headers_)
    if (h->SearchEdit() && h->SearchEdit()->hasFocus() && h->isVisible()) return h->ColumnIndex();
  return -1;
}

void TColumnStripView::RefreshItems() {
  for (THeaderPanelView* h : headers_) h->update();
}

void TColumnStripView::SetSortKeys(std::function<const TSortSpec*()> keys) {
  for (THeaderPanelView* h : headers_) h->SortKeys = keys;
  RefreshItems();
}

// The fillers reach to the right edge, so a new width changes them even when no header moved.
void TColumnStripView::resizeEvent(QResizeEvent*) { update(); }

void TColumnStripView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), StripColour());
  // Fillers are 35 high and a header is 37, so 2 px of the plain background stay visible below
  // each filler.
  for (const TStripRect& f : strip_.Fillers(width())) {
    QRect r(f.Left, f.Top, f.Width, f.Height);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(222, 219, 222));
    g.setColorAt(1, StripColour());
    p.fillRect(r, g);
  }
}

}  // namespace j8
