/*
 * Places pairs of name and value labels in up to two label columns, following numbers read from a
 * layout file. The panel first creates and measures all labels, then lets LayoutPreviewHeader
 * compute positions from the sizes alone, and finally moves and shows the labels that got a place.
 * The layout reaches the file only through a reader function, so it needs neither widgets nor a
 * real file.
 */
#include "ui/dialogs/preview_header.h"

#include <QLabel>
#include <algorithm>
#include <memory>

#include "services/settings_safe_ini.h"

namespace j8 {

std::vector<TPreviewHeaderPlace> LayoutPreviewHeader(int tab_id, const TPreviewHeaderIni& ini,
                                                     const std::vector<TPreviewHeaderColumn>& columns) {
  std::vector<TPreviewHeaderPlace> places;
  const std::string tab = "Tab" + std::to_string(tab_id);
  for (int c = 0; c < 2; ++c) {
    const std::string cs = std::to_string(c);
    // A negative count is taken as 0, and the loop below stops at 64 rows however large the count
    // is.
    const int rows = std::max(0, ini(tab + "General", "NumRowsInColumn" + cs, 0));
    const int name_x = ini(tab + "General", "Column" + cs + "NameXPos", 10);
    std::vector<TPreviewHeaderPlace> column;
    int widest = 0;
    int y = 4;
    for (int r = 0; r < rows && r < 64; ++r) {
      const int field = ini(tab + "Column" + cs + "Row" + std::to_string(r), "FieldNum", -1);
      auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& col) { return col.FieldId == field; });
      // The skipped row takes no height: y stays as it is and the next known field moves up into
      // its place.
      if (it == columns.end()) continue;  // the row stays empty
      TPreviewHeaderPlace p;
      p.Column = static_cast<int>(it - columns.begin());
      p.NameX = name_x;
      p.Y = y;
      // With names 15 pixels high the rows start at 4, 21 and 38.
      y += it->Height + 2;
      widest = std::max(widest, it->NameWidth);
      column.push_back(p);
    }
    // The values can be placed only now that the widest name is known. With names at x 10 and a
    // widest name of 40, they all start at 55.
    for (TPreviewHeaderPlace& p : column) p.ValueX = name_x + widest + 5;
    places.insert(places.end(), column.begin(), column.end());
  }
  return places;
}

int PreviewHeaderHeight(const std::vector<TPreviewHeaderPlace>& places,
                        const std::vector<TPreviewHeaderColumn>& columns) {
  int bottom = 0;
  for (const TPreviewHeaderPlace& p : places) bottom = std::max(bottom, p.Y + columns[p.Column].Height);
  return bottom;
}

TPreviewHeaderIni ReadPreviewHeaderIni(const std::string& file) {
  // The returned function shares ownership of the reader, which therefore lives as long as any
  // copy of the function.
  auto ini = std::make_shared<TSafeIni>(file);
  return [ini](const std::string& section, const std::string& key, int def) {
    return ini->ReadInteger(section, key, def);
  };
}

TPreviewHeaderPanel::TPreviewHeaderPanel(int tab_id, const std::vector<std::string>& names,
                                         const std::vector<int>& fields, const TPreviewHeaderIni& ini,
                                         QWidget* parent)
    : QWidget(parent) {
  std::vector<TPreviewHeaderColumn> columns;
  for (size_t i = 0; i < names.size(); ++i) {
    auto* name = new QLabel(QString::fromStdString(names[i]) + ":", this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // The size must be fitted after the bold font is set, because the layout uses this width and
    // height.
    name->adjustSize();
    auto* value = new QLabel(this);
    // Labels start hidden, and those of columns the layout file does not place stay so.
    name->hide();
    value->hide();
    names_.push_back(name);
    values_.push_back(value);
    // A caption without a matching entry in fields gets the id -1.
    columns.push_back({i < fields.size() ? fields[i] : -1, name->width(), name->height()});
  }
  const std::vector<TPreviewHeaderPlace> places = LayoutPreviewHeader(tab_id, ini, columns);
  for (const TPreviewHeaderPlace& p : places) {
    names_[p.Column]->move(p.NameX, p.Y);
    values_[p.Column]->move(p.ValueX, p.Y);
    names_[p.Column]->show();
    values_[p.Column]->show();
  }
  height_ = PreviewHeaderHeight(places, columns);
  // Leaves 5 pixels below the lowest label; without placed labels the panel takes no room at all.
  setFixedHeight(height_ > 0 ? height_ + 5 : 0);
  setVisible(height_ > 0);
}

void TPreviewHeaderPanel::Fill(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values_.size(); ++i) {
    values_[i]->setText(i < values.size() ? QString::fromStdString(values[i]) : QString());
    // No Qt layout manages these labels, so each must be resized to its new text. Columns beyond
    // the end of values are cleared.
    values_[i]->adjustSize();
  }
}

}  // namespace j8
