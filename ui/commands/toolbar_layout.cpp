/*
 * Keeps the user's changed button lists per template name and shows the defined template for a
 * name without an entry. New lists, whether passed by a caller or read from the ini file, go
 * through Store, which filters them against Offered and forgets the entry when the result equals
 * the defined buttons. Only action names are kept and written, so Links looks the captions up
 * again on each call. Load replaces the whole state, and Save writes or erases one section per
 * template.
 */
#include "ui/commands/toolbar_layout.h"

#include <algorithm>
#include <set>

#include "services/settings_safe_ini.h"

namespace j8 {
namespace {

constexpr const char* kActionsSection = "Actions Toolbar";

int TemplateKind(const std::string& name) {
  for (int kind : {0, 2, 3, 6, 7, 8, 9, 10})
    if (TabToolbarName(kind) == name) return kind;
  return -1;
}

// The Copy To submenu's items, on a bar of their own.
const std::map<std::string, std::string> kBarCaptions = {{"CopyEmailButton", "Copy To Folder..."},
                                                         {"CopyIntoPstEmailButton", "Copy To PST File..."}};

// Walks submenus depth first, so their items land where the submenu stood. The repeat check covers
// what `out` already holds, which lets Offered append the menu after the template and keep the
// template's buttons first.
void AddFlat(const std::vector<TBarLink>& links, std::vector<std::string>& out) {
  for (const TBarLink& l : links) {
    if (!l.Sub.empty())
      AddFlat(l.Sub, out);
    // Delete From J8 is a menu item, never a button.
    else if (!l.Action.empty() && l.Action != "DeleteFromKesp1" &&
             std::find(out.begin(), out.end(), l.Action) == out.end())
      out.push_back(l.Action);
  }
}

// Only the kind's commands, each once; group lines only between buttons.
std::vector<TBarLink> Clean(const std::string& name, const std::vector<std::string>& actions) {
  const std::vector<std::string> offered = TToolbarLayouts::Offered(name);
  std::vector<TBarLink> out;
  std::set<std::string> seen;
  bool line = false;
  for (const std::string& a : actions) {
    if (a.empty() || a == "-") {
      // A line is only remembered here and written before the next accepted button. So
      // "-,A,-,-,B,-" gives A, line, B, and a dropped name between the line and B changes nothing.
      line = !out.empty();
      continue;
    }
    if (std::find(offered.begin(), offered.end(), a) == offered.end() || !seen.insert(a).second) continue;
    if (line) out.push_back(ButtonLink(""));
    line = false;
    out.push_back(ButtonLink(a));
  }
  return out;
}

std::vector<std::string> ActionNames(const std::vector<TBarLink>& links) {
  std::vector<std::string> out;
  for (const TBarLink& l : links) out.push_back(l.Action.empty() ? "-" : l.Action);
  return out;
}

}  // namespace

TBarLink ButtonLink(const std::string& action) {
  TBarLink l;
  l.Action = action;
  return l;
}

const std::vector<std::string>& TToolbarLayouts::Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int kind : {0, 2, 3, 6, 7, 8, 9, 10}) n.push_back(TabToolbarName(kind));
    return n;
  }();
  return names;
}

std::vector<std::string> TToolbarLayouts::Offered(const std::string& name) {
  const int kind = TemplateKind(name);
  if (kind < 0) return {};
  std::vector<std::string> out;
  AddFlat(ToolbarTemplate(name), out);
  AddFlat(ContextMenuLinks(kind), out);
  return out;
}

std::vector<TBarLink> TToolbarLayouts::Links(const std::string& name) const {
  auto it = changed_.find(name);
  if (it == changed_.end()) return ToolbarTemplate(name);
  std::vector<TBarLink> links = it->second;
  for (TBarLink& l : links) l.Caption = Caption(name, l.Action);
  return links;
}

std::string TToolbarLayouts::Caption(const std::string& name, const std::string& action) {
  for (const TBarLink& d : ToolbarTemplate(name))
    if (d.Action == action) return d.Caption;
  return SubmenuCaption(action);
}

std::string TToolbarLayouts::SubmenuCaption(const std::string& action) {
  auto it = kBarCaptions.find(action);
  return it == kBarCaptions.end() ? std::string() : it->second;
}

void TToolbarLayouts::Store(const std::string& name, const std::vector<TBarLink>& links) {
  if (TemplateKind(name) < 0) return;
  std::vector<TBarLink> clean = Clean(name, ActionNames(links));
  // Compared after cleaning and by action names alone, so captions never count as a change. An
  // empty list is stored like any other unless the template itself is empty.
  if (ActionNames(clean) == ActionNames(ToolbarTemplate(name)))
    changed_.erase(name);
  else
    changed_[name] = std::move(clean);
}

void TToolbarLayouts::Load(TSafeIni& ini) {
  changed_.clear();
  for (const std::string& name : Names()) {
    // A template without the key keeps its defined links; an empty value is
    // a bar the user emptied.
    if (!ini.ValueExists(name, "Buttons")) continue;
    const std::string value = ini.ReadString(name, "Buttons", "");
    std::vector<std::string> actions;
    size_t start = 0;
    while (start <= value.size()) {
      // The length stands in for a missing comma, so the last item is taken too and `start` then
      // passes the end and stops the loop.
      const size_t comma = std::min(value.find(',', start), value.size());
      std::string a = value.substr(start, comma - start);
      // For an all-blank item npos clears the string, and npos + 1 in the next line wraps to 0,
      // which is valid on an empty string.
      a.erase(0, a.find_first_not_of(" \t"));
      a.erase(a.find_last_not_of(" \t\r") + 1);
      if (!a.empty()) actions.push_back(a);
      start = comma + 1;
    }
    std::vector<TBarLink> links;
    for (const std::string& a : actions) links.push_back(ButtonLink(a == "-" ? std::string() : a));
    Store(name, links);
  }
  actions_visible_ = ini.ReadBool(kActionsSection, "Visible", true);
}

void TToolbarLayouts::Save(TSafeIni& ini) const {
  for (const std::string& name : Names()) {
    auto it = changed_.find(name);
    if (it == changed_.end()) {
      // Load tells an unchanged template by its missing key, so an old value must go, while an
      // emptied bar is written with an empty value.
      ini.EraseSection(name);
      continue;
    }
    std::string value;
    for (const std::string& a : ActionNames(it->second)) value += (value.empty() ? "" : ",") + a;
    ini.WriteString(name, "Buttons", value);
  }
  ini.WriteBool(kActionsSection, "Visible", actions_visible_);
}

}  // namespace j8
