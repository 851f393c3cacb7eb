#pragma once
// The main form's side of its preview pane. The pane's code lives outside
// the window library; the program hands the form a factory that makes it.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace j8 {

struct TTabInfo;

// One update of the pane (after the selection settled).
struct TPreviewRequest {
  int32_t TabId = -1;
  int32_t DbId = -1;
  // The item to show; negative: nothing (the pane is cleared).
  int32_t Item = -1;
  // The same item as last time with a new search text: only the hit marks
  // change.
  bool Reuse = false;
  bool Force = false;
  // A table tab's data file ("" for the built-in tabs) and column count: a
  // row is shown through the data file's ".template" page when there is one.
  std::string DataFile;
  int NumCols = 0;
  // The window's tab (its columns: the preview header, the item pages).
  const TTabInfo* Tab = nullptr;
  // A web page to show (web results, favourites and history): its address
  // ("" for every other row).
  std::string PageUrl;
};

// A browser of the window showing a web page (the preview's, or the
// selected browser of a tab's pool).
class IWebPageView {
 public:
  virtual ~IWebPageView() = default;
  // The address and title of the web page shown; false when none is.
  virtual bool ShownPage(std::string& url, std::string& title) = 0;
  // Prints the page shown (the print dialog first); false when there is
  // none or it cannot be printed yet.
  virtual bool PrintPage() = 0;
  // The browser's history and moves (the web buttons); nothing without a
  // browser. Navigate goes through the browser's own address rules.
  virtual bool CanGoBack() { return false; }
  virtual bool CanGoForward() { return false; }
  virtual void GoBack() {}
  virtual void GoForward() {}
  virtual void Reload() {}
  virtual void Navigate(const std::string&) {}
};

class IPreviewPane {
 public:
  virtual ~IPreviewPane() = default;
  // The pane's widget (the form places it beside the list).
  virtual QWidget* Widget() = 0;
  virtual void ShowItem(const TPreviewRequest& request) = 0;
  // Next and previous hit (the plus and minus keys of the list).
  virtual void GoToHit(bool forward) = 0;
  // The window closes: no timer of the pane fires any more.
  virtual void StopTimers() = 0;
  // The pane's browser while it shows a web page; null otherwise.
  virtual IWebPageView* WebPage() { return nullptr; }
};

// Makes the pane as a child of `parent`; the widget is owned by the parent.
using TPreviewPaneFactory = std::function<IPreviewPane*(QWidget* parent)>;

}  // namespace j8
