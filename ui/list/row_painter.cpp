/*
 * Paints result rows, Web tab rows and the empty-list message with QPainter, taking the content
 * from an IRowPaintSource. PaintRow first asks the source for a web row and hands it to
 * PaintWebRow; otherwise it feeds strip, font and scroll values to LayoutRow and, for each cell
 * returned, fills the background, cuts and shapes the text, maps the hits onto what is left and
 * calls DrawCellText. Fonts, metrics, highlight colours and icons are kept between paints, so
 * SetFont and LoadColors must run again when their inputs change. The public paint methods save
 * and restore the painter's state.
 */
#include "ui/list/row_painter.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QLinearGradient>
#include <QPalette>
#include <QTextLayout>
#include <cmath>
#include <optional>

#include "services/helpers.h"

namespace j8 {

namespace {
QString Q(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string U16(const std::string& s) {
  QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  // utf16() points into q, so the units are copied out before q is destroyed.
  return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), static_cast<size_t>(q.size()));
}
const QColor kLineColor(230, 230, 230);
// Wider than any column (the content width stops at 65535 pixels).
constexpr int kMeasureLimit = 32768;
// Lays `text` out on one line in `layout`; answers its width.
int LayOut(std::optional<QTextLayout>& layout, const std::u16string& text, const QFont& font) {
  layout.emplace(Q(text), font);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  line.setPosition(QPointF(0, 0));
  layout->endLayout();
  // Rounded up, so that a width of 12.2 counts as 13 and a text placed at right - width does not
  // run past its right edge.
  return static_cast<int>(std::ceil(line.naturalTextWidth()));
}
}  // namespace

TQtTextMetrics::TQtTextMetrics(const QFont& font)
    : regular_(font), bold_([&] {
        QFont b(font);
        b.setBold(true);
        return b;
      }()) {}

int TQtTextMetrics::TextWidth(const std::u16string& text, bool bold) {
  return (bold ? bold_ : regular_).horizontalAdvance(Q(text));
}

QColor HighlightBrushColor(int brush) {
  uint32_t bgr = GetHighlightColor(brush);
  // The colour value holds red in its lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue
  // 0xFF.
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

TResultRowPainter::TResultRowPainter(IRowPaintSource& source, const QFont& font) : source_(source) {
  SetFont(font);
  LoadColors();
}

// The fonts and metrics_ must change together: cells are measured and shortened with metrics_ but
// drawn with font_ or boldFont_, and a mismatch would cut texts at the wrong place.
void TResultRowPainter::SetFont(const QFont& font) {
  font_ = font;
  boldFont_ = font;
  boldFont_.setBold(true);
  metrics_ = std::make_unique<TQtTextMetrics>(font);
}

void TResultRowPainter::LoadColors() {
  // Painting reads this copy, so changed highlight colours show only after another call. The five
  // entries match the range of HighlightBrushIndex.
  for (int i = 0; i < 5; ++i) colors_[i] = HighlightBrushColor(i);
}

QIcon TResultRowPainter::IconFor(const std::string& key) {
  if (key.empty()) return {};
  QString k = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  if (k.startsWith('/')) {
    // A folder: its own icon, not cached (as the shell gives each folder's).
    static QFileIconProvider provider;
    return provider.icon(QFileIconProvider::Folder);
  }
  auto it = icons_.find(k);
  if (it != icons_.end()) return *it;
  static QMimeDatabase mimes;
  // Matching by extension needs only a name, not an existing file: the key ".txt" is looked up as
  // "dummy.txt". The icon found is cached under the key, even when it is null.
  QMimeType type = mimes.mimeTypeForFile("dummy" + k, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  icons_.insert(k, icon);
  return icon;
}

// Expects a layout that already has its one line, made from the same text as shown, with colors
// either empty or holding one entry per unit of shown. Otherwise the cursor positions would not
// belong to the runs.
void TResultRowPainter::DrawCellText(QPainter& p, int x, int y, const QRect& clip, const QTextLayout& layout,
                                     const std::u16string& shown, const std::vector<int>& colors,
                                     const QColor& textColor) {
  // The text is shaped once (the layout); the hits' extents come from its
  // cursor positions, filled first, then the text is drawn over them.
  QTextLine line = layout.lineAt(0);
  const int h = metrics_->TextHeight();
  p.save();
  p.setClipRect(clip, Qt::IntersectClip);
  std::vector<TColorRun> hits;
  if (!colors.empty())
    for (const TColorRun& run : ColorRuns(colors))
      if (run.color >= 0) hits.push_back(run);
  for (const TColorRun& run : hits) {
    int x0 = x + static_cast<int>(line.cursorToX(run.begin));
    int x1 = x + static_cast<int>(line.cursorToX(HighlightFillEnd(shown, run)));
    p.fillRect(QRect(x0, y, x1 - x0, h), colors_[HighlightBrushIndex(run.color)]);
  }
  p.setPen(textColor);
  layout.draw(&p, QPointF(x, y));
  if (textColor != QColor(Qt::black)) {
    // Hits are always black, also on a selected row.
    p.setPen(Qt::black);
    for (const TColorRun& run : hits) {
      int x0 = x + static_cast<int>(line.cursorToX(run.begin));
      int x1 = x + static_cast<int>(line.cursorToX(run.end));
      // Each hit's clip is undone before the next one. Clips only intersect here, so without the
      // restore a second hit would be limited to the area of the first and vanish.
      p.save();
      p.setClipRect(QRect(x0, clip.top(), x1 - x0, clip.height()), Qt::IntersectClip);
      layout.draw(&p, QPointF(x, y));
      p.restore();
    }
  }
  p.restore();
}

void TResultRowPainter::DrawWebText(QPainter& p, int x, int y, int width, int lineStep, const std::string& text,
                                    const QFont& font, const QColor& color, int maxLines, bool swapBold) {
  if (text.empty() || width <= 0) return;
  const QFontMetrics fm(font);
  std::u16string u = U16(text);
  // Only single-line texts are cut with dots. A text of several lines is wrapped, and what does
  // not fit into maxLines is left out.
  if (maxLines == 1 && fm.horizontalAdvance(Q(u)) > width) {
    size_t offset = 0;
    u = ShortenText(CellVisiblePart(u, width, false, offset), width, *metrics_, font.bold());
  }
  QTextLayout layout(Q(u), font);
  QTextOption option;
  option.setWrapMode(maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  if (source_.HighlightOn()) {
    // A shortened text keeps the colours of the characters it kept.
    const std::vector<int> colors = HighlightColorIndexes(u.size(), source_.WebHits(U16(text)));
    QList<QTextLayout::FormatRange> formats;
    for (const TColorRun& run : ColorRuns(colors)) {
      if (run.color < 0) continue;
      QTextLayout::FormatRange range;
      range.start = run.begin;
      range.length = HighlightFillEnd(u, run) - run.begin;
      range.format.setBackground(colors_[HighlightBrushIndex(run.color)]);
      range.format.setForeground(QColor(Qt::black));
      if (swapBold) range.format.setFontWeight(font.bold() ? QFont::Normal : QFont::Bold);
      formats.push_back(range);
    }
    // The formats must be set before the lines are made, because a changed font weight changes the
    // widths used for wrapping.
    layout.setFormats(formats);
  }
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid() && lines < maxLines; ++lines) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, lines * lineStep));
    // The next line is created only while it may still be shown, since a created line belongs to
    // the layout and would be drawn with it. For maxLines = 2 and a short text, the second
    // createLine gives an invalid line and the loop ends with lines = 1.
    if (lines + 1 < maxLines) line = layout.createLine();
  }
  layout.endLayout();
  p.save();
  p.setClipRect(QRect(x, y, width, lines * lineStep), Qt::IntersectClip);
  p.setPen(color);
  layout.draw(&p, QPointF(x, y));
  p.restore();
}

// Places four text lines from the top: title, two lines of summary, address. The address sits at
// top + 3 * step even when the summary is short; with a step of 17 the lines start at 6, 23, 40
// and 57. From the translate on, coordinates are relative to the row.
void TResultRowPainter::PaintWebRow(QPainter& p, const QRect& row, const TRowState& state, const TWebRowFacts& web,
                                    const QPalette& palette) {
  const int w = row.width();
  const int h = row.height();
  p.save();
  p.translate(row.topLeft());
  p.setClipRect(QRect(0, 0, w, h), Qt::IntersectClip);
  p.fillRect(QRect(0, 0, w, h), Qt::white);
  if (!web.loaded) {
    // Grey on the left while the page loads, lighter as it comes.
    const int grey = WebRowShade(web.progress);
    QLinearGradient shade(0, 0, w, 0);
    shade.setColorAt(0, QColor(grey, grey, grey));
    shade.setColorAt(1, Qt::white);
    p.fillRect(QRect(0, 0, w, h), shade);
  }
  QFont title = font_;
  title.setUnderline(true);
  const int step = QFontMetrics(title).height();
  const int top = 6;
  DrawWebText(p, 5, top, w - 10, step, web.title, title, QColor(0, 0, 204), 1, true);
  DrawWebText(p, 5, top + step, w - 10, step, web.summary, font_, Qt::black, 2, false);
  int x = 5;
  const int y = top + 3 * step;
  if (web.sponsored) {
    QFont ad = font_;
    ad.setBold(true);
    ad.setUnderline(true);
    const QString label = QStringLiteral("Sponsored Link");
    const QFontMetrics fm(ad);
    p.setFont(ad);
    p.setPen(Qt::red);
    // Drawing at a point sets the baseline, hence the ascent. The label's width plus 15 then moves
    // the address right and narrows it; if no width is left, DrawWebText draws nothing.
    p.drawText(QPoint(x, y + fm.ascent()), label);
    x += fm.horizontalAdvance(label) + 15;
  }
  DrawWebText(p, x, y, w - x - 5, step, web.address, font_, QColor(0, 128, 0), 1, false);
  if (state.selected) {
    // Three frames round the row and an arrow towards its page.
    const QColor frame = palette.color(state.listHasFocus ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    // An outline covers one pixel more than the rectangle's size, hence the -1. For w = 100 the
    // frames span 0 to 99, 1 to 98 and 2 to 97.
    for (int i = 0; i < 3; ++i) p.drawRect(QRect(i, i, w - 1 - 2 * i, h - 1 - 2 * i));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(frame);
    const QPointF arrow[] = {QPointF(w - 17, 3), QPointF(w - 5, 9), QPointF(w - 17, 15)};
    p.drawPolygon(arrow, 3);
  }
  p.restore();
}

void TResultRowPainter::PaintRow(QPainter& p, const QRect& row, const TRowState& state, int scrollX,
                                 int scrollBarWidth, int lineHeight, const QPalette& palette) {
  if (row.width() <= 0) return;
  TWebRowFacts web;
  // A web row has no columns, so it skips the strip layout and ignores scrollX, scrollBarWidth and
  // lineHeight.
  if (source_.WebRow(state.item, web)) {
    PaintWebRow(p, row, state, web, palette);
    return;
  }
  QColor bg, fg;
  if (state.selected && state.listHasFocus) {
    bg = palette.color(QPalette::Active, QPalette::Highlight);
    fg = palette.color(QPalette::Active, QPalette::HighlightedText);
  } else if (state.selected) {
    bg = palette.color(QPalette::Button);
    fg = Qt::black;
  } else {
    bg = palette.color(QPalette::Base);
    fg = Qt::black;
  }
  p.save();
  p.translate(row.topLeft());
  p.setClipRect(QRect(0, 0, row.width(), row.height()), Qt::IntersectClip);
  p.fillRect(QRect(0, 0, row.width(), row.height()), Qt::white);
  QFont font = font_;
  font.setBold(state.bold);
  p.setFont(font);

  TRowLayoutInput in;
  in.rows = source_.StripRows();
  in.paneWidth = row.width();
  in.scrollBarWidth = scrollBarWidth;
  in.scrollX = scrollX;
  in.baseRowHeight = lineHeight;
  in.textHeight = metrics_->TextHeight();
  QIcon icon = IconFor(source_.IconKey(state.item));
  // A null icon gives width 0, so LayoutRow neither reserves room for it nor marks a cell to draw
  // it.
  in.iconWidth = icon.isNull() ? 0 : kIconSize;

  // Each cell's text is read once per paint of the row.
  std::vector<std::pair<int, std::u16string>> texts;
  // The returned reference is good only until the next call, because adding another column's text
  // can move the vector's elements.
  auto textOf = [&](int column) -> const std::u16string& {
    for (auto& t : texts)
      if (t.first == column) return t.second;
    texts.emplace_back(column, U16(source_.CellText(column, state.item)));
    return texts.back().second;
  };
  int lineRight = 0;
  std::vector<TCellLayout> cells = LayoutRow(
      in, [&](int c) { return source_.ColumnInfo(c); },
      [&](int c) {
        size_t off;
        // A path is measured by its tail, at most 2 x 32768 + 8 = 65544 units, which is enough to
        // tell whether it is wider than its cell.
        return metrics_->TextWidth(CellVisiblePart(textOf(c), kMeasureLimit, true, off), state.bold);
      },
      lineRight);
  bool highlight = source_.HighlightOn();
  QFont cellFont = state.bold ? boldFont_ : font_;
  for (const TCellLayout& c : cells) {
    const TRect& b = c.background;
    p.fillRect(QRect(b.left, b.top, b.Width(), b.bottom - b.top), bg);
    const std::u16string& full = textOf(c.column);
    // The background is already filled, so an empty cell still shows the row's colour; its icon is
    // skipped along with the text.
    if (full.empty()) continue;
    // Clipped sideways to the text rectangle; upwards and downwards only to
    // the row's band, so that glyphs below the font's descent (an
    // underscore) still show.
    QRect clip(c.text.left, b.top, std::max(0, c.text.Width()), b.bottom - b.top);
    size_t offset = 0;
    // Columns that are shortened keep their head and paths keep their tail. Only a tail can give
    // an offset above 0, which the colours below need.
    std::u16string part = CellVisiblePart(full, clip.width(), !c.shorten, offset);
    // Shaped once when the text fits, which is the common case; a text
    // that does not is shortened and shaped again.
    std::optional<QTextLayout> layout;
    std::u16string shown = part;
    int width = LayOut(layout, part, cellFont);
    // A part shorter than the full text must get dots even if it fits, or the cell would look
    // complete.
    if (c.shorten && (width > clip.width() || part.size() < full.size())) {
      shown = ShortenText(part, clip.width(), *metrics_, state.bold);
      // A cut text ends in dots even when its kept head would fit.
      if (shown == part && part.size() < full.size())
        shown = part.substr(0, std::max<size_t>(1, part.size() - 3)) + u"...";
      width = LayOut(layout, shown, cellFont);
    }
    std::vector<int> colors;
    if (highlight) {
      // Colours follow the characters of the full text; the dots of a
      // shortened one keep those of the characters they replace.
      std::vector<int> all = HighlightColorIndexes(full.size(), source_.Hits(c.column, full));
      // Takes the slice that belongs to the visible text: a path tail of 108 units at offset 892
      // uses entries 892 to 999. The resize then guarantees one colour per shown unit, as
      // DrawCellText expects.
      colors.assign(all.begin() + static_cast<ptrdiff_t>(offset),
                    all.begin() + static_cast<ptrdiff_t>(std::min(all.size(), offset + shown.size())));
      colors.resize(shown.size(), -1);
    }
    // For a path wider than its cell this lies left of the clip, which hides the beginning and
    // leaves the end visible: right = 498 and width = 1000 give -502.
    int textX = c.alignRight ? c.text.right - width : c.text.left;
    // Painted before DrawCellText sets its clip, as the icon lies outside the text rectangle. In
    // an unscrolled, left-aligned first cell the text starts at 4 + kIconSize, which puts the icon
    // at x = 1, where the cell's background begins.
    if (c.icon) icon.paint(&p, QRect(textX - kIconSize - 3, 1, kIconSize, kIconSize));
    DrawCellText(p, textX, c.text.top, clip, *layout, shown, colors, fg);
  }
  // The last pixel line of the row: two strip rows of 18 give 35. A strip without rows counts as
  // one.
  int bottom = static_cast<int>(std::max<size_t>(in.rows.size(), 1)) * lineHeight - 1;
  p.setPen(kLineColor);
  p.drawLine(0, bottom, lineRight, bottom);
  p.restore();
}

void TResultRowPainter::PaintEmpty(QPainter& p, const QRect& client, bool listHasFocus) {
  std::string key = EmptyListTextKey(source_.EmptyFacts());
  std::string text = source_.LanguageText(key);
  // The source's translation comes first; the built-in English text stands in when it is empty.
  if (text.empty()) text = EmptyListDefaultText(key);
  p.save();
  p.fillRect(client, Qt::white);
  QFont font = font_;
  font.setBold(listHasFocus);
  p.setFont(font);
  p.setPen(Qt::black);
  // Inset by 10 pixels at the left and top only, so the text wraps at the client's right edge. The
  // size stops at 0 for a client area smaller than the inset.
  QRect box(client.left() + 10, client.top() + 10, std::max(0, client.width() - 10),
            std::max(0, client.height() - 10));
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(text));
  p.restore();
}

}  // namespace j8
