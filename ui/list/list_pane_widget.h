#pragma once
// TListPane: the result list's widget. A QAbstractScrollArea whose viewport
// paints only the visible rows, each read from the engine as it is painted
// (IRowPaintSource), so a list of a million items scrolls and repaints like
// one of ten. Every decision is the model's (TListPaneModel); the widget
// turns Qt events into model calls and is the model's IListPaneView.
//
// Toolkit differences, handled here: the wheel's small deltas (touchpads)
// add up until they make a notch; a wheel event reaching the pane counts as
// addressed to it (the mouse is over it) whether or not it has the keyboard
// focus; Up, Down and Tab reach the pane before the focus chain sees them.
//
// Thread: the user-interface thread.
#include <QAbstractScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "ui/list/list_pane_model.h"
#include "ui/list/row_painter.h"

namespace j8 {

class TListPane : public QAbstractScrollArea, public IListPaneView {
 public:
  // `host` and `rows` are not owned and must outlive the pane. `dpiY`
  // fixes the dots per inch the row height comes from (tests); by default
  // the screen's.
  TListPane(IListPaneHost& host, IRowPaintSource& rows, QWidget* parent = nullptr,
            std::optional<double> dpiY = std::nullopt);
  ~TListPane() override;

  IListPane& Pane() { return model_; }
  TListPaneModel& Model() { return model_; }
  TResultRowPainter& Painter() { return painter_; }
  // While detached (the header bar switching tabs), resizing rebuilds no
  // rows.
  void SetResizeHandlerAttached(bool attached) { resizeAttached_ = attached; }
  // The host is going away (its destructor): no more focus notices reach it.
  void DetachHost() { hostDetached_ = true; }
  // Runs after the person scrolled the list (bar or wheel).
  std::function<void()> OnUserScroll;

  // ---- IListPaneView ----
  int ClientWidth() override;
  int ClientHeight() override;
  int ControlWidth() override { return width(); }
  void ScrollPixels(int dx, int dy) override;
  void Invalidate() override;
  void RedrawNow() override;
  void SetScrollBar(TScrollBarKind kind, bool visible, int max, int page, int pos) override;
  bool HasFocus() override { return hasFocus() || inWheel_; }
  void TakeFocus() override { setFocus(Qt::OtherFocusReason); }
  TKeyMods KeyModifiers() override;
  int WheelScrollLines() override;
  void HideHint() override;
  int TextWidth(const std::string& text) override;

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* e) override;

 private:
  void OnBarAction(TScrollBarKind kind, int action);
  void SyncBarPosition(TScrollBarKind kind);
  bool HostAlive() const;

  IListPaneHost& host_;
  IRowPaintSource& rows_;
  TListPaneModel model_;
  TResultRowPainter painter_;
  std::optional<TKeyMods> eventMods_;
  int wheelRemainder_ = 0;
  bool inWheel_ = false;
  int settingBars_ = 0;
  bool resizeAttached_ = true;
  bool hostDetached_ = false;
};

// The header bar detaches the resize handler while it switches the window to
// another tab and attaches it again afterwards.
inline void AttachPaneResizeHandler(TListPane& pane) {
  pane.SetResizeHandlerAttached(true);
}
inline void DetachPaneResizeHandler(TListPane& pane) {
  pane.SetResizeHandlerAttached(false);
}

}  // namespace j8
