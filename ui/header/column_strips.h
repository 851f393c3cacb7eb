#pragma once
// The column strips of one window: one per tab, made once from the tab's
// columns (BuildAllColumnStrips), found by tab id. The Go action reads the
// filter texts through it; the strip widgets are made over its strips.
//
// Thread: the user-interface thread.
#include <map>
#include <memory>
#include <string>

#include "ui/header/column_strip.h"
#include "ui/model/tab_model.h"

namespace j8 {

// The first layout of a tab's strip (empty: every column in master order).
std::vector<TColSearchState> DefaultColumnLayout(int tab_id);

class TColumnStrips {
 public:
  // `host` is not owned and must outlive the strips.
  TColumnStrips(IColumnStripHost& host, int window_index) : host_(host), window_index_(window_index) {}

  // The tab's strip, made from its columns on the first call.
  TColumnStrip& BuildColumnStrip(const TTabInfo& tab);
  // A strip for every tab of the model that has none yet.
  void BuildAllColumnStrips(const TTabModel& tabs);
  // The tab's strip; nullptr when it has none.
  TColumnStrip* Find(int tab_id);
  // Drops a tab's strip (a removed table tab).
  void Remove(int tab_id) { strips_.erase(tab_id); }
  // The text of a column's filter edit; "" without a strip or column.
  std::string FilterText(int tab_id, int column);

 private:
  IColumnStripHost& host_;
  int window_index_;
  std::map<int, std::unique_ptr<TColumnStrip>> strips_;
};

}  // namespace j8
