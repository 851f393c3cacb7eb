#pragma once
// The web tabs' page commands of a main window, in its Tools menu:
// "Add To Favorites..." keeps the web page the person is on (the page the
// tab's browser shows, else the selected web, favourite or history row) as
// a favourite, after the address is confirmed in the "Add To Favorites"
// dialog; "Remove From Favorites" (on the Favorite tab) drops the focused
// favourite; "Print Web Page..." prints the page shown. Both are offered only
// while the web tabs are on ([General] "EnableWebTab").
//
// Thread: the user-interface thread.
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

class QAction;

namespace j8 {

class IWebPageView;
class TAddFavoriteForm;
class TMainForm;

// The web page of a row of the Web, Favorite or History tab (the result's
// address, the favourite's or the visited page's); false for other rows.
bool RowWebPage(TMainForm& form, int32_t tab, int32_t item, std::string& url, std::string& title);

class TWebPageCommands : public QObject {
 public:
  explicit TWebPageCommands(TMainForm& form);
  QAction* AddFavoritesAction() const { return add_; }
  QAction* PrintAction() const { return print_; }
  QAction* RemoveFavoritesAction() const { return remove_; }

  // The page the person is on; false (both empty) when there is none.
  bool CurrentPage(std::string& url, std::string& title);
  // Asks for the address and adds the favourite; answers its item number
  // (-1: cancelled or not added, the status bar says why).
  int32_t AddFavoritesButtonClick();
  // Removes the focused favourite (Favorite tab): at once when the index
  // can be changed now, otherwise, once the person agrees, later. True when
  // it was removed or queued.
  bool RemoveFavoritesButtonClick();
  // Prints the page shown; false when no page is shown or it cannot be
  // printed yet (the status bar says so).
  bool WebpagePrintButtonClick();
  // Runs the dialog and answers its modal result (tests replace it; by
  // default ShowModalOrDefault).
  std::function<int(TAddFavoriteForm& dialog)> RunAddFavoriteForm;

 private:
  IWebPageView* ShownView();
  bool SelectedRowPage(std::string& url, std::string& title);
  void Status(const std::string& text);

  TMainForm& form_;
  QAction* add_ = nullptr;
  QAction* print_ = nullptr;
  QAction* remove_ = nullptr;
};

}  // namespace j8
