#pragma once
// The user's layout of the kind toolbars: which buttons, in which order and
// with which group lines, each kind's Actions Toolbar shows, and whether the
// Actions Toolbar is shown at all. A kind the user never changed shows its
// defined template. The layout is kept in "barsettings.ini" of the data
// folder, one section per changed template:
//
//   [Email Toolbar]
//   Buttons=OpenMailButton,NewEmailButton,-,ReplyButton
//   [Actions Toolbar]
//   Visible=1
//
// ("-" is a group line). Reading is forgiving: names that are no command of
// the kind, repeated buttons, and group lines at an end or next to another are
// dropped, and unknown sections are ignored, so a damaged file never breaks a
// bar.
//
// Thread: the user-interface thread.
#include <map>
#include <string>
#include <vector>

#include "ui/commands/action_enabling.h"

namespace j8 {

class TSafeIni;

// A link of one button ("" for a group line).
TBarLink ButtonLink(const std::string& action);

class TToolbarLayouts {
 public:
  // The templates the user may change (every kind's but "Generic Toolbar").
  static const std::vector<std::string>& Names();
  // The commands a template may hold: its defined buttons, then the other
  // commands of its kind's context menu.
  static std::vector<std::string> Offered(const std::string& name);

  // The caption of a command on a template's bar ("" keeps the command's).
  static std::string Caption(const std::string& name, const std::string& action);
  // The full caption of a command whose own caption is that of a submenu
  // item ("Folder..." of Copy To); "" for the others.
  static std::string SubmenuCaption(const std::string& action);
  // The links a template shows: the user's when changed, else the defined
  // ones. A shown button takes the defined template's short caption.
  std::vector<TBarLink> Links(const std::string& name) const;
  // The template's links as the user set them (cleaned as on reading).
  // Setting the defined links again forgets the change.
  void Store(const std::string& name, const std::vector<TBarLink>& links);
  bool Changed(const std::string& name) const { return changed_.count(name) > 0; }
  // Every template back to its defined links.
  void Reset() { changed_.clear(); }

  bool ActionsVisible() const { return actions_visible_; }
  void SetActionsVisible(bool on) { actions_visible_ = on; }

  void Load(TSafeIni& ini);
  // Writes the changed templates and erases the sections of the others.
  void Save(TSafeIni& ini) const;

 private:
  std::map<std::string, std::vector<TBarLink>> changed_;
  bool actions_visible_ = true;
};

}  // namespace j8
