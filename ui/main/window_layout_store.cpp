/*
 * Carries the main window's place, state and pane sizes between the settings and the live widgets.
 * Loading moves the stored bounds onto an available screen, sets them, shows the window, and
 * divides the panes again from a zero timer, when the layout has given them real sizes. Saving
 * reads the same values back from the widgets, adds the tabs' state, and falls back on stored
 * figures for a hidden searches pane. Panes are found by lookup at each use, and one that is
 * absent is skipped.
 */
#include "ui/main/window_layout_store.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "services/settings_admin_ini.h"
#include "ui/main/main_form.h"
#include "ui/model/window_layout.h"

namespace j8 {

namespace {

TLayoutRect ToRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// findChild matches the object name, so these strings must agree with the names the form sets; a
// mismatch gives null and the pane is passed over.
QDockWidget* SearchesDock(TMainForm& form) { return form.findChild<QDockWidget*>("SearchesPane"); }
QSplitter* ListSplitter(TMainForm& form) { return form.findChild<QSplitter*>("ListPreviewSplitter"); }
// The searches pane's division between the favourites and the searches.
QSplitter* SearchesSplitter(QDockWidget* dock) { return dock ? dock->findChild<QSplitter*>() : nullptr; }

std::vector<TLayoutRect> AvailableScreens() {
  std::vector<TLayoutRect> out;
  // The primary screen goes first, so the loop below must leave it out or it would be listed
  // twice.
  if (QScreen* primary = QGuiApplication::primaryScreen()) out.push_back(ToRect(primary->availableGeometry()));
  for (QScreen* s : QGuiApplication::screens())
    if (s != QGuiApplication::primaryScreen()) out.push_back(ToRect(s->availableGeometry()));
  return out;
}

// The list's width beside the preview, within the splitter's bounds.
void ApplyListWidth(QSplitter* split, int remembered) {
  // A width of 0 or less means nothing usable was remembered: the splitter keeps its present
  // sizes.
  if (!split || split->count() < 2 || remembered <= 0) return;
  const int extent = split->orientation() == Qt::Horizontal ? split->width() : split->height();
  const int list = ListPaneExtent(extent, split->handleWidth(), remembered);
  // With an extent of 1000, a handle of 5 and a list of 300, the preview gets 695. The floor of 1
  // matters because QSplitter hides a pane given size 0.
  split->setSizes({list, std::max(1, extent - split->handleWidth() - list)});
}

}  // namespace

int32_t StoredCurrentTab(TAdminIni& settings) {
  return settings.ReadInteger("Window", "CurrentTab", kTabFiles);
}

bool LoadWindowLayout(TMainForm& form, TAdminIni& settings, const std::string& channel) {
  const TWindowLayout l = ReadWindowLayout(settings, channel, ToRect(form.geometry()));
  const TLayoutRect normal = BringOntoScreens(l.Normal, AvailableScreens());
  // The normal bounds are set before any maximising, so that restoring the window later has them
  // to return to.
  form.setGeometry(normal.Left, normal.Top, normal.Width, normal.Height);
  QDockWidget* dock = SearchesDock(form);
  if (dock && !l.FirstRun) {
    dock->setVisible(l.SearchesPaneVisible);
    form.resizeDocks({dock}, {std::max(1, l.SearchesPaneWidth)}, Qt::Horizontal);
    if (QSplitter* s = SearchesSplitter(dock); s && s->count() == 2) {
      const int total = std::max(2, s->height());
      s->setSizes({l.SearchesPaneTopSectionHeight, std::max(1, total - l.SearchesPaneTopSectionHeight)});
    }
  }
  switch (l.State) {
    case kWindowStateMaximized: {
      // A window manager may drop a maximised state asked for before the
      // window is mapped (seen with openbox): the window is shown, and
      // maximised once it is on the screen.
      form.show();
      auto* wait = new QTimer(&form);
      auto tries = std::make_shared<int>(0);
      // The counter is shared because the lambda's captures are const and the count must last from
      // tick to tick. Without an exposed window the wait ends at the 201st tick, about 5 seconds
      // at 25 ms.
      QObject::connect(wait, &QTimer::timeout, &form, [&form, wait, tries] {
        const QWindow* w = form.windowHandle();
        if ((w && w->isExposed()) || ++*tries > 200) {
          wait->stop();
          wait->deleteLater();
          // A window the user minimised during the wait is left so; showMaximized would bring it
          // back up.
          if (!(form.windowState() & Qt::WindowMinimized)) form.showMaximized();
        }
      });
      wait->start(25);
      break;
    }
    case kWindowStateMinimized:
      form.showMinimized();
      break;
    default:
      form.show();
  }
  // The panes have their extents once the window is laid out.
  QTimer::singleShot(0, &form, [&form, l] {
    ApplyListWidth(ListSplitter(form), l.ListWidth);
    if (QDockWidget* d = SearchesDock(form); d && !l.FirstRun)
      if (QSplitter* s = SearchesSplitter(d); s && s->count() == 2)
        s->setSizes({l.SearchesPaneTopSectionHeight, std::max(1, s->height() - l.SearchesPaneTopSectionHeight)});
  });
  return !l.FirstRun;
}

void SaveWindowLayout(TMainForm& form, TAdminIni& settings) {
  TWindowLayout l;
  const Qt::WindowStates st = form.windowState();
  // Full screen is stored as maximised. Minimised is no state here: it goes to WriteWindowLayout
  // as a separate flag.
  l.State = st & (Qt::WindowMaximized | Qt::WindowFullScreen) ? kWindowStateMaximized : kWindowStateNormal;
  const QRect normal = form.normalGeometry().isValid() ? form.normalGeometry() : form.geometry();
  l.Normal = ToRect(normal);
  if (QSplitter* split = ListSplitter(form); split && split->count() >= 2) l.ListWidth = split->sizes().value(0);
  // A hidden pane has no extents of its own: it keeps the stored ones.
  const TWindowLayout stored = ReadWindowLayout(settings, "", l.Normal);
  l.SearchesPaneWidth = stored.SearchesPaneWidth;
  l.SearchesPaneTopSectionHeight = stored.SearchesPaneTopSectionHeight;
  if (QDockWidget* dock = SearchesDock(form)) {
    // isHidden, not isVisible: the latter is also false while the main window itself is hidden,
    // which would record an open pane as closed.
    l.SearchesPaneVisible = !dock->isHidden();
    if (l.SearchesPaneVisible) {
      l.SearchesPaneWidth = dock->width();
      if (QSplitter* s = SearchesSplitter(dock); s && s->count() == 2)
        l.SearchesPaneTopSectionHeight = s->sizes().value(0);
    }
  }
  // The desktop window is window 0.
  const TTabModel& tabs = form.TabModel();
  for (int i = 0; i < tabs.TabCount(); ++i) {
    const TTabInfo& tab = tabs.Tab(i);
    // The hidden flag is keyed by the tab's name, the sort by its index: a tab named Files gives
    // "UserHidFiles0".
    settings.WriteBool("General", "UserHid" + tab.Name + "0", tab.Hidden);
    settings.WriteString("Window", SortKeysName(0, i), SortKeysValue(tab));
  }
  if (const TTabInfo* cur = tabs.CurTab()) settings.WriteInteger("Window", "CurrentTab", cur->TabId);
  WriteWindowLayout(settings, l, (st & Qt::WindowMinimized) != 0);
}

}  // namespace j8
