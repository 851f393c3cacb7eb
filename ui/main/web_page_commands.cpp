/*
 * Puts the add, remove and print commands into the form's Tools menu and carries them out. The
 * page to act on comes from a browser view first (the tab's pool, then the preview pane) and, for
 * adding, from the selected row when no view shows a page. Favourite and history rows are read
 * from their databases under the access lock. Outcomes of adding and failed printing go to the
 * status bar.
 */
#include "ui/main/web_page_commands.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "base/str_utils.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/row_databases.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "ui/dialogs/network_forms.h"
#include "ui/main/main_form.h"
#include "web/web_pages.h"

namespace j8 {

namespace {

// Fields of the favourites (url, lastup, title) and of the history (date,
// url, title).
constexpr int kFavoriteUrl = 0, kFavoriteTitle = 2, kHistoryUrl = 1, kHistoryTitle = 2;

}  // namespace

TWebPageCommands::TWebPageCommands(TMainForm& form) : QObject(&form), form_(form) {
  add_ = new QAction("Add To &Favorites...", this);
  add_->setObjectName("AddFavoritesButton");
  print_ = new QAction("&Print Web Page...", this);
  print_->setObjectName("WebpagePrintButton");
  remove_ = new QAction("&Remove From Favorites", this);
  remove_->setObjectName("RemoveFavoritesButton");
  connect(add_, &QAction::triggered, this, [this] { AddFavoritesButtonClick(); });
  connect(remove_, &QAction::triggered, this, [this] { RemoveFavoritesButtonClick(); });
  connect(print_, &QAction::triggered, this, [this] { WebpagePrintButtonClick(); });
  // The menu is found by its exact text, ampersand included, and is created when the form has
  // none.
  QMenu* tools = nullptr;
  for (QAction* a : form_.menuBar()->actions())
    if (a->menu() && a->text() == "&Tools") tools = a->menu();
  if (!tools) tools = form_.menuBar()->addMenu("&Tools");
  // In an empty menu this stays null, and Qt then appends the actions and the separator instead of
  // inserting them before an entry.
  QAction* first = tools->actions().isEmpty() ? nullptr : tools->actions().first();
  tools->insertActions(first, {add_, remove_, print_});
  tools->insertSeparator(first);
  // Tab, focus and shown page change without telling this object, so the states are worked out
  // each time the menu opens, and once now for the start.
  auto enable = [this] {
    const bool web = !form_.IsTabUnavailable(kTabFavorite);
    add_->setVisible(web);
    print_->setVisible(web);
    add_->setEnabled(web);
    remove_->setVisible(web && form_.CurrentTabId() == kTabFavorite);
    remove_->setEnabled(form_.ListPane().FocusedItem() >= 0);
    print_->setEnabled(web && ShownView());
  };
  connect(tools, &QMenu::aboutToShow, this, enable);
  enable();
}

// A pool that answers null is no dead end: the preview pane is asked next. The result may be null,
// so callers check it.
IWebPageView* TWebPageCommands::ShownView() {
  const int32_t tab = form_.CurrentTabId();
  if ((tab == kTabWeb || tab == kTabFavorite) && form_.PoolWebPage)
    if (IWebPageView* v = form_.PoolWebPage()) return v;
  return form_.Preview() ? form_.Preview()->WebPage() : nullptr;
}

// A web row is checked against the current results, a favourite or history row against its
// database, where removed items are refused. The lock is held until return, so the item cannot
// change between the check and the two reads. A database row without an address counts as no page.
bool RowWebPage(TMainForm& form, int32_t tab, int32_t item, std::string& url, std::string& title) {
  if (item < 0) return false;
  if (tab == kTabWeb) {
    const auto& results = form.WebTab().Results();
    if (item >= static_cast<int32_t>(results.size())) return false;
    url = WebResultAddress(results[item]);
    title = results[item].Title;
    return true;
  }
  if (tab != kTabFavorite && tab != kTabHistory) return false;
  DBAccessLockHold hold;
  TDatabase* db = DatabaseFromId(tab);
  if (!db || !db->IsValid(item) || db->IsRemovedOrInvalid(item)) return false;
  url = db->GetFieldString(tab == kTabFavorite ? kFavoriteUrl : kHistoryUrl, item);
  title = db->GetFieldString(tab == kTabFavorite ? kFavoriteTitle : kHistoryTitle, item);
  return !url.empty();
}

bool TWebPageCommands::SelectedRowPage(std::string& url, std::string& title) {
  return RowWebPage(form_, form_.CurrentTabId(), form_.ListPane().FirstSelected(), url, title);
}

bool TWebPageCommands::CurrentPage(std::string& url, std::string& title) {
  url.clear();
  title.clear();
  if (IWebPageView* v = ShownView(); v && v->ShownPage(url, title) && !url.empty()) return true;
  // The view may have filled in a title and still have no address; clearing again keeps that title
  // from being paired with the row's address.
  url.clear();
  title.clear();
  return SelectedRowPage(url, title);
}

int32_t TWebPageCommands::AddFavoritesButtonClick() {
  if (form_.IsTabUnavailable(kTabFavorite)) return -1;
  std::string url, title;
  // The result is ignored on purpose: with no page the dialog simply opens with an empty address
  // to type into.
  CurrentPage(url, title);
  const std::string invalid = form_.LanguageText("IDS_1130");
  TAddFavoriteForm dialog(url, invalid.empty() ? "Please type a web address, such as http://www.example.com/." : invalid);
  const int answer =
      RunAddFavoriteForm ? RunAddFavoriteForm(dialog) : ShowModalOrDefault(dialog, mrCancel, /*show_always=*/true);
  if (answer != mrOk) return -1;
  // A changed address is another page: the page's title no longer fits.
  const std::string& chosen = dialog.Url();
  if (chosen != url) title.clear();
  // The favourites are few: a database not loaded yet is loaded now.
  if (TDatabase* db = DatabaseFromId(kFavoritesDbId); db && !db->IsLoadState(lsLoaded)) db->LoadNow();
  // Without a title the address serves as the title, so the favourite has a text to show.
  const int32_t item = AddFavoriteItem(chosen, FloatToStr(SafeNow()), title.empty() ? chosen : title);
  if (item < 0)
    Status("The favourite could not be added now; the index is busy. Please try again.");
  else
    Status("Added to the favourites: " + (title.empty() ? chosen : title));
  return item;
}

bool TWebPageCommands::RemoveFavoritesButtonClick() {
  if (form_.CurrentTabId() != kTabFavorite) return false;
  const int32_t item = form_.ListPane().FocusedItem();
  TDatabase* db = DatabaseFromId(kFavoritesDbId);
  if (item < 0 || !db) return false;
  // The block asks only whether the index can be changed now. Lock and token are given up at its
  // end, so neither is held while the message box waits for an answer.
  bool now = false;
  {
    DBAccessLockHold hold;
    plat::ComPtr<IJ8OneUse> token;
    now = db->CanModifyIndex(token);
  }
  if (!now) {
    std::string text = form_.LanguageText("IDS_538");
    if (text.empty()) text = "This favorite will be removed from %s's index at a later time.";
    // The name is put in by hand, not by a format call, so a translated text without the
    // placeholder is shown unchanged.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, AppDisplayName);
    if (MessageDlgOrLog(text, TMsgDlgType::mtInformation, mbOK | mbCancel, 0, mrOk) != mrOk) return false;
  }
  // Reached both when the index is free and when the person agreed to wait; the same call serves
  // both cases.
  RemoveFavoriteItem(item);
  form_.KickIdle();
  return true;
}

bool TWebPageCommands::WebpagePrintButtonClick() {
  IWebPageView* v = ShownView();
  if (v && v->PrintPage()) return true;
  Status("The web page is not ready to print yet.");
  return false;
}

void TWebPageCommands::Status(const std::string& text) {
  // QLabel can take text with tags for rich text, and page titles come from the web, so the text
  // is escaped first. A missing panel drops the message.
  if (QLabel* panel = form_.StatusPanel(2)) panel->setText(QString::fromStdString(text).toHtmlEscaped());
}

}  // namespace j8
