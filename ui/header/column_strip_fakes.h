/*
 * Turns each callback into a short line of text and appends it to one vector in call order, so a
 * test can compare a whole run of notifications with a list of strings. The wording and spacing of
 * the lines are therefore part of what the tests check.
 */
#pragma once
// A recording fake of the column strip's host (tests only).
#include <string>
#include <vector>

#include "ui/header/column_strip.h"

namespace j8::testfakes {

class RecordingStripHost : public IColumnStripHost {
 public:
  void HeaderClick(int tab, const THeaderClick& c) override {
    Log("click " + std::to_string(tab) + " col=" + std::to_string(c.ColumnIndex) + " x=" + std::to_string(c.X) +
        " y=" + std::to_string(c.Y) + " shift=" + (c.Shift ? "1" : "0"));
  }
  void HeaderPickerButtonClick(int tab, int col, int x, int y) override {
    Log("menu " + std::to_string(tab) + " col=" + std::to_string(col) + " " + std::to_string(x) + "," +
        std::to_string(y));
  }
  void StripRowsChanged(int tab, int rows) override { Log("rows " + std::to_string(tab) + " " + std::to_string(rows)); }
  void ResetHeaderScroll(int tab) override { Log("scroll-back " + std::to_string(tab)); }
  // The flag ends the line as 1 or 0: on tab 0 a move during a resize gives "layout 0 0" and the
  // release "layout 0 1".
  void StripLayoutChanged(int tab, bool ended) override {
    Log("layout " + std::to_string(tab) + (ended ? " 1" : " 0"));
  }
  void StripItemMoved(int tab) override { Log("moved " + std::to_string(tab)); }
  void BorderDoubleClicked(int tab, int col) override {
    Log("border " + std::to_string(tab) + " col=" + std::to_string(col));
  }
  void ColumnEnter(int tab, int col) override { Log("enter " + std::to_string(tab) + " " + std::to_string(col)); }
  void ColumnTextChange(int tab, int col) override {
    Log("change " + std::to_string(tab) + " " + std::to_string(col));
  }
  void ColumnKeyUp(int tab, int col, int key) override {
    Log("keyup " + std::to_string(tab) + " " + std::to_string(col) + " " + std::to_string(key));
  }
  // Nothing here empties the vector, so a test that checks a later step clears it first or reads
  // back().
  void Log(const std::string& s) { calls.push_back(s); }
  std::vector<std::string> calls;
};

}  // namespace j8::testfakes
