/*
 * Lets tests run the pane's code without an engine or a main form and, for the model alone,
 * without a window. A test sets the public fields that the code under test reads back, drives it,
 * then checks the counters and vectors its calls left behind. The host passes on its list and
 * strip as raw pointers, which the test owns and must keep alive. No call resets a counter, so a
 * test compares with a number taken earlier or uses new objects.
 */
#pragma once
// Fakes for the list pane: a list of item numbers, a recording view, host
// and column strip. Shared by the model and widget tests.
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/list/list_pane.h"

namespace j8::testing {

// A sorted list held as a vector of item numbers.
class VectorItemList : public IItemList {
 public:
  VectorItemList() = default;
  explicit VectorItemList(std::vector<int32_t> items) { Assign(std::move(items)); }
  // Items first .. first + n - 1, in order.
  static VectorItemList Range(int32_t first, int32_t n) {
    // n must be zero or more: the vector takes it as an unsigned size, where a negative number
    // turns into a huge one.
    std::vector<int32_t> v(n);
    for (int32_t i = 0; i < n; ++i) v[i] = first + i;
    return VectorItemList(std::move(v));
  }
  // Keeps the order as given and rebuilds the index with it. emplace leaves an existing entry
  // alone, so after {7, 9, 7} IndexOf(7) is 0 while Count() is 3. The tape head stays as it was.
  void Assign(std::vector<int32_t> items) {
    items_ = std::move(items);
    index_.clear();
    for (size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i], static_cast<int32_t>(i));
  }
  const std::vector<int32_t>& items() const { return items_; }
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  // Any index outside the list, negative ones too, gives -1, the value IndexOf gives for an absent
  // item.
  int32_t Item(int32_t i) override { return i >= 0 && i < Count() ? items_[i] : -1; }
  int32_t GetActiveTapeHead() override { return tape_; }
  void SetActiveTapeHead(int32_t v) override { tape_ = v; }
  int32_t IndexOf(int32_t item) override {
    auto it = index_.find(item);
    return it == index_.end() ? -1 : it->second;
  }
  bool IsInList(int32_t item) override { return index_.count(item) != 0; }
  IJ8ItemList* GetObject() override { return nullptr; }

 private:
  std::vector<int32_t> items_;
  std::unordered_map<int32_t, int32_t> index_;
  int32_t tape_ = 0;
};

class FakeStrip : public IListColumnStrip {
 public:
  // rows[r] = the widths of row r's panels; panel i of a row shows column
  // columns[r][i] (default: its index).
  std::vector<std::vector<int>> widths{{100, 100, 100}};
  // Rows past its end use the default. A row that is present needs an entry for each of its
  // widths, as i is not checked: {{2, 0, 1}} puts column 2 in panel 0 of row 0, while row 1 still
  // starts with column 0.
  std::vector<std::vector<int>> columns;
  int scroll = 0;
  int childrenMoved = 0;
  int RowCount() override { return static_cast<int>(widths.size()); }
  int ItemCount(int row) override { return row < RowCount() ? static_cast<int>(widths[row].size()) : 0; }
  int ItemWidth(int row, int i) override { return widths[row][i]; }
  int ItemColumn(int row, int i) override {
    return row < static_cast<int>(columns.size()) ? columns[row][i] : i;
  }
  int HeaderScroll() override { return scroll; }
  void SetHeaderScroll(int v) override { scroll = v; }
  void ScrollChildrenBy(int d) override { childrenMoved += d; }
};

class FakeHost : public IListPaneHost {
 public:
  IItemList* list = nullptr;
  int32_t dbId = 0;
  int32_t tabId = 0;
  FakeStrip* strip = nullptr;
  std::map<std::pair<int, int32_t>, std::string> texts;
  int runs = 0, statusUpdates = 0, clicks = 0, drags = 0, menus = 0, enters = 0, exits = 0;
  std::vector<int32_t> opened;
  bool closing = false;

  // Calls fn before returning, also with a null list, so fn must cope with null. The tape head is
  // back at 0 afterwards: a test cannot read the value fn left there.
  void RunWithResultList(const std::function<void(IItemList*)>& fn) override {
    ++runs;
    fn(list);
    if (list) list->SetActiveTapeHead(0);
  }
  int32_t CurrentTabDbId() override { return dbId; }
  int32_t CurrentTabId() override { return tabId; }
  IListColumnStrip* CurrentStrip() override { return strip; }
  std::string ItemColumnText(int column, int32_t item) override {
    auto it = texts.find({column, item});
    return it == texts.end() ? "item " + std::to_string(item) : it->second;
  }
  void UpdateStatusCounts() override { ++statusUpdates; }
  std::vector<int> keys;
  // Returning false means "not handled", so the caller goes on with its own use of the key: Ctrl+A
  // is recorded here and still selects all.
  bool ListPaneKeyDown(int key, TKeyMods) override {
    keys.push_back(key);
    return false;
  }
  void ListPaneEnter() override { ++enters; }
  void ListPaneExit() override { ++exits; }
  void OpenResultItem(int32_t item, bool) override { opened.push_back(item); }
  bool AppClosing() override { return closing; }
  void CountClick() override { ++clicks; }
  void StartDragSelection() override { ++drags; }
  void ShowContextMenu(int, int) override { ++menus; }
};

class FakeView : public IListPaneView {
 public:
  int width = 400, height = 200, controlWidth = 417;
  bool focus = true;
  TKeyMods mods;
  int wheelLines = 3;
  int invalidates = 0, redraws = 0, hides = 0;
  int scrolledX = 0, scrolledY = 0;
  struct Bar {
    bool visible = false;
    int max = 0, page = 0, pos = 0;
  } hbar, vbar;

  int ClientWidth() override { return width; }
  int ClientHeight() override { return height; }
  int ControlWidth() override { return controlWidth; }
  void ScrollPixels(int dx, int dy) override {
    scrolledX += dx;
    scrolledY += dy;
  }
  void Invalidate() override { ++invalidates; }
  void RedrawNow() override { ++redraws; }
  void SetScrollBar(TScrollBarKind k, bool visible, int max, int page, int pos) override {
    (k == TScrollBarKind::Horizontal ? hbar : vbar) = {visible, max, page, pos};
  }
  bool HasFocus() override { return focus; }
  // Sets the flag only; a test that wants the model told of the focus calls it itself.
  void TakeFocus() override { focus = true; }
  TKeyMods KeyModifiers() override { return mods; }
  int WheelScrollLines() override { return wheelLines; }
  void HideHint() override { ++hides; }
  // Every character 6 pixels wide.
  int TextWidth(const std::string& t) override { return 6 * static_cast<int>(t.size()); }
};

}  // namespace j8::testing
