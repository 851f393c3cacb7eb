#pragma once
// The header bar's widget: the desktop window's tab strip (one tab button
// per tab, in the strip's order, on the bottom edge), a place for the main
// form's search box, the two debug buttons and the header's timers. It
// paints and forwards: a click on a tab button selects the tab through the
// header model, Enter's focus move and the focused-filter monitor run on
// the model's rules.
//
// Small window services of the header live here too: the taskbar button,
// the contact page, the count of keys held down.
//
// Thread: the user-interface thread.
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "ui/header/customize_panel_view.h"
#include "ui/header/header_bar.h"

namespace j8 {

// One tab of the strip.
class TTabButton : public QPushButton {
 public:
  TTabButton(const QString& caption, int tab_id, QWidget* parent = nullptr);
  int TabId() const { return tab_id_; }
  // The button's size for its caption in the current font.
  static QSize SizeFor(const QString& caption, const QFont& font);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int tab_id_;
};

class THeaderFormWidget : public QWidget {
 public:
  // `header` is not owned; FormCreate runs here (the window's tabs must be
  // built). The desktop header shows its tab strip unless `file_picker`.
  THeaderFormWidget(THeaderForm& header, bool file_picker, QWidget* parent = nullptr);

  THeaderForm& Header() { return header_; }
  TTabButton* TabButton(int tab_id) const;
  TCustomizePanelView* StripView() const { return strip_view_; }
  // Places the main form's search box in the header (not owned).
  void SetSearchBox(QWidget* box);

  // Enter in the search box: the focus moves to the results 50 ms later.
  void StartFocusToTreeTimer();
  // The focus monitor's inputs and output (the main form sets them): the
  // column panel id of the focused filter edit of the current tab (-1 when
  // none), and the repaint of the current tab's column strip.
  std::function<int()> FocusedColumnPanel;
  std::function<void()> RefreshCurrentStrip;
  // Moves the focus to the window's result list.
  std::function<void()> FocusResults;
  // Receives the debug buttons' forced exception (the main form reports it).
  std::function<void(const std::exception&)> ReportException;
  // Runs the engine's memory-map statistics test.
  std::function<void()> LogMemMapStats;
  // Marks the current tab's button (after SelectTab).
  void ShowCurrentTabButton();
  // Clicks a tab's button as the user would (nothing without one).
  void ClickTabButton(int tab_id);
  // A tab added after start-up gets its button at the end of the strip; a
  // removed one loses it.
  void AddTabButton(const TTabInfo& tab);
  void RemoveTabButton(int tab_id);
  // Places the buttons again after the strip's shown buttons changed.
  void RefreshTabStrip();

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void Relayout();
  void MonitorFocus();
  TTabButton* MakeTabButton(const TTabInfo& tab);

  THeaderForm& header_;
  TCustomizePanelView* strip_view_ = nullptr;
  std::map<int, TTabButton*> buttons_;
  QWidget* search_box_ = nullptr;
  QTimer focus_to_tree_timer_;
};

// Makes `box` the focus of its window, focused now when both are visible.
void FocusSearchBox(QWidget* form, QWidget* box);

// The application window gets a taskbar button (visible) or loses it.
// Nothing happens when it already is as asked.
void ShowAppInTaskbar(QWidget* window, bool visible);

// Opens the contact page for a code (1000, 2000, 3000) at the host of
// [General] "ContactHost"; "" and nothing opened without one.
std::string OpenContactPage(int code, bool open);

// The number of keys held down in the program's windows (pressed and not
// yet released); the tracker starts with the first call.
int CountKeysDown();

}  // namespace j8
