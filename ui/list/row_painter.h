#pragma once
// TResultRowPainter: draws one result row of the list pane with QPainter in
// the column strip's layout (several strip rows give several text lines),
// with the Files tab's type icon, hits highlighted in the five highlight
// colours and long texts shortened; and the empty list's explanation.
//
// What it draws comes from an IRowPaintSource, read while the pane paints
// (under the engine's access lock): the pane keeps no copy of any row.
//
// Thread: the user-interface thread.
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QTextLayout>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/list/row_layout.h"

namespace j8 {

// The rows' data for the current tab.
class IRowPaintSource {
 public:
  virtual ~IRowPaintSource() = default;
  // Around one paint of the pane: take and release the engine's access
  // lock (released whatever happens in between).
  virtual void BeginPaint() = 0;
  virtual void EndPaint() = 0;
  // The tab's database exists and is loaded, or the tab has none (the
  // rows are then still handed to PaintRow, which draws what it can).
  virtual bool DatabaseReady() = 0;
  // The strip's header rows: the column and width of each header, left to
  // right, top to bottom.
  virtual const std::vector<std::vector<TStripHeader>>& StripRows() = 0;
  virtual TCellColumnInfo ColumnInfo(int column) = 0;
  // The cell's text as the list shows it (UTF-8).
  virtual std::string CellText(int column, int32_t item) = 0;
  // The icon's look-up key: ".ext" for a file's type, "/path/" for a
  // folder, "" for none (not the Files tab, or no type).
  virtual std::string IconKey(int32_t item) = 0;
  // Hit marking is on and the search has highlight terms.
  virtual bool HighlightOn() = 0;
  // The hits in `text` of every highlight term that belongs to `column`
  // (its field is the column's, or -1).
  virtual std::vector<TTermHits> Hits(int column, const std::u16string& text) = 0;
  virtual TEmptyListFacts EmptyFacts() = 0;
  // The Web tab's row of result `item`; false on the other tabs, whose rows
  // follow the column strip.
  virtual bool WebRow(int32_t item, TWebRowFacts& row) {
    (void)item;
    (void)row;
    return false;
  }
  // The hits in a web row's text of every highlight term meant for all
  // fields.
  virtual std::vector<TTermHits> WebHits(const std::u16string& text) {
    (void)text;
    return {};
  }
  // The text of a language key; "" when the language has none.
  virtual std::string LanguageText(const std::string& key) = 0;
};

// ITextMetrics over QFontMetrics of a regular and a bold font.
class TQtTextMetrics : public ITextMetrics {
 public:
  explicit TQtTextMetrics(const QFont& font);
  int TextWidth(const std::u16string& text, bool bold) override;
  int TextHeight() override { return regular_.height(); }
  const QFontMetrics& Regular() const { return regular_; }

 private:
  QFontMetrics regular_, bold_;
};

// The highlight colour of brush 0 .. 4 from the settings' 0x00BBGGRR form.
QColor HighlightBrushColor(int brush);

class TResultRowPainter {
 public:
  // `font` is the list's font (the desktop's default).
  TResultRowPainter(IRowPaintSource& source, const QFont& font);

  // Re-reads the five highlight colours (after the options changed them).
  void LoadColors();
  void SetFont(const QFont& font);

  struct TRowState {
    int32_t item = -1;
    bool selected = false;
    bool listHasFocus = false;
    bool bold = false;
  };
  // Draws one row into `row` (the pane's full client width, one row high).
  // `scrollX` is the horizontal scroll; `scrollBarWidth` the vertical
  // bar's width when shown, else 0.
  void PaintRow(QPainter& p, const QRect& row, const TRowState& state, int scrollX, int scrollBarWidth,
                int lineHeight, const QPalette& palette);
  // The empty list's text at (10, 10), wrapped to `width`; bold while the
  // list has the focus.
  void PaintEmpty(QPainter& p, const QRect& client, bool listHasFocus);

  static constexpr int kIconSize = 16;

 private:
  // A web result: title, two lines of summary and the address line, on a
  // background shaded by the page's load progress until it is loaded.
  void PaintWebRow(QPainter& p, const QRect& row, const TRowState& state, const TWebRowFacts& web,
                   const QPalette& palette);
  // Draws up to `maxLines` lines of `text` from (x, y), `lineStep` apart,
  // wrapped to `width` (one line: cut with "..."), hits filled in their
  // colours (and in the other weight with `swapBold`).
  void DrawWebText(QPainter& p, int x, int y, int width, int lineStep, const std::string& text, const QFont& font,
                   const QColor& color, int maxLines, bool swapBold);
  QIcon IconFor(const std::string& key);
  void DrawCellText(QPainter& p, int x, int y, const QRect& clip, const QTextLayout& layout,
                    const std::u16string& shown, const std::vector<int>& colors, const QColor& textColor);

  IRowPaintSource& source_;
  QFont font_, boldFont_;
  std::unique_ptr<TQtTextMetrics> metrics_;
  std::array<QColor, 5> colors_;
  QHash<QString, QIcon> icons_;
};

}  // namespace j8
