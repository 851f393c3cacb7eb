#pragma once
// The widgets of one tab's column header strip: a header per column (its
// caption, the sort marker and a borderless filter edit) on a strip
// background whose rows end in fillers. The headers sit on a customisable
// strip view, so they can be dragged, moved between rows and resized; the
// strip scrolls sideways in step with the result list (HeaderScroll).
//
// The filter edits write their text into the strip model and report their
// enter, change and key-up events to the strip's host; a mouse button
// released on a header (not on a border) becomes a sort request or the
// column menu.
//
// Thread: the user-interface thread.
#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <vector>

#include "ui/header/column_strip.h"
#include "ui/header/customize_panel_view.h"
#include "ui/list/list_pane.h"

namespace j8 {

class TSortSpec;

class THeaderPanelView : public QWidget {
 public:
  THeaderPanelView(TColumnStrip& strip, int column, QWidget* parent = nullptr);
  QLineEdit* SearchEdit() const { return edit_; }
  int ColumnIndex() const { return column_; }
  // The sort keys the marker reflects (the list pane's); none: no marker.
  std::function<const TSortSpec*()> SortKeys;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TColumnStrip& strip_;
  int column_;
  QLineEdit* edit_ = nullptr;
};

// The strip as the result list reads it (IListColumnStrip): its rows and
// their headers left to right give the list's columns and widths.
class TColumnStripView : public QWidget, public IListColumnStrip {
 public:
  // `strip` and `host` are not owned and must outlive the view.
  TColumnStripView(TColumnStrip& strip, QWidget* parent = nullptr);

  TColumnStrip& Strip() { return strip_; }
  THeaderPanelView* Header(int column) const { return headers_.at(column); }
  TCustomizePanelView* PanelView() const { return panel_view_; }
  // The strip follows the list's horizontal scroll (x >= 0 scrolls left).
  void ScrollTo(int x);
  // The column panel id of the filter edit with the focus, -1 when none.
  int FocusedColumnPanel() const;
  // Repaints every header (after a sort or a focus change).
  void RefreshItems();
  void SetSortKeys(std::function<const TSortSpec*()> keys);
  // The strip's height: its rows, at least one header.
  int StripHeight() const;
  QSize sizeHint() const override;

  // IListColumnStrip
  int RowCount() override { return std::max(1, strip_.Panel().RowCount()); }
  int ItemCount(int row) override { return strip_.Panel().RowLength(row); }
  int ItemWidth(int row, int index) override;
  int ItemColumn(int row, int index) override { return strip_.Panel().IdAt(row, index); }
  int HeaderScroll() override { return strip_.HeaderScroll; }
  void SetHeaderScroll(int value) override { strip_.HeaderScroll = value; }
  void ScrollChildrenBy(int delta) override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  TColumnStrip& strip_;
  TCustomizePanelView* panel_view_;
  std::vector<THeaderPanelView*> headers_;
};

}  // namespace j8
