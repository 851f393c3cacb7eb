/*
 * Works out in plain numbers and strings how a result row looks: where each cell's text and
 * background go, how much of a text fits, and which characters carry a highlight colour.
 * HighlightColorIndexes turns hit positions into one colour per UTF-16 unit, ColorRuns groups
 * these, and HighlightFillEnd and HighlightBrushIndex give a run its extent and brush. Nothing is
 * kept between calls: results come back by value or through the reference parameters offset and
 * lineRight.
 */
#include "ui/list/row_layout.h"

#include <algorithm>

namespace j8 {

namespace {
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The candidate shown for a prefix of k characters (k >= 1).
std::u16string Shortened(const std::u16string& text, size_t k) {
  if (k >= 4) return text.substr(0, k - 3) + u"...";
  return text.substr(0, 1) + std::u16string(k - 1, u'.');
}
}  // namespace

std::u16string ShortenText(const std::u16string& text, int width, ITextMetrics& metrics, bool bold) {
  if (text.empty() || metrics.TextWidth(text, bold) <= width) return text;
  // The candidate's width grows with k: search the longest that fits.
  size_t lo = 1, hi = text.size() - 1, best = 1;
  while (lo <= hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (metrics.TextWidth(Shortened(text, mid), bold) <= width) {
      best = mid;
      lo = mid + 1;
    } else {
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  // Keep a surrogate pair whole in the part that stays.
  size_t keep = best >= 4 ? best - 3 : 1;
  size_t dots = best >= 4 ? 3 : best - 1;
  // A low surrogate at the cut means its first half is the last unit kept. Normally that half goes
  // too: with best = 6, keep = 3 becomes 2. With keep = 1 nothing would be left, so the whole pair
  // stays instead.
  if (keep < text.size() && IsLowSurrogate(text[keep])) keep = keep > 1 ? keep - 1 : 2;
  return text.substr(0, keep) + std::u16string(dots, u'.');
}

std::u16string CellVisiblePart(const std::u16string& text, int width, bool tail, size_t& offset) {
  size_t keep = static_cast<size_t>(std::max(width, 0)) * 2 + 8;
  offset = 0;
  if (text.size() <= keep) return text;
  if (!tail) {
    if (IsLowSurrogate(text[keep])) --keep;
    return text.substr(0, keep);
  }
  offset = text.size() - keep;
  // The tail must not begin with half a pair, so it starts one unit later and offset moves with
  // it.
  if (IsLowSurrogate(text[offset])) ++offset;
  return text.substr(offset);
}

std::vector<int> HighlightColorIndexes(size_t length, const std::vector<TTermHits>& terms) {
  std::vector<int> colors(length, -1);
  auto mark = [&](int64_t from, int64_t to, int color) {
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(length));
    for (int64_t i = from; i < to; ++i) colors[i] = color;
  };
  for (const TTermHits& t : terms) {
    int64_t start = -1;
    for (const J8PositionInfo& p : t.positions) {
      if (p.start < 1 || p.length < 0) continue;
      int64_t s = static_cast<int64_t>(p.start) - 1;
      // Starts are 1-based, so a phrase with first word {8, 5} and last word {14, 5} gives start =
      // 7 and s = 13, and marks 7 up to but not including 18. A first word with no last one marks
      // nothing, and where terms overlap the later term's colour wins.
      if (p.flags & pifFirstSubTerm) start = s;
      if (p.flags & pifLastSubTerm) {
        // A last word without a first one marks only itself.
        mark(start >= 0 ? start : s, s + p.length, t.color);
        start = -1;
      }
    }
  }
  return colors;
}

std::vector<TColorRun> ColorRuns(const std::vector<int>& colors) {
  std::vector<TColorRun> runs;
  for (int i = 0, n = static_cast<int>(colors.size()); i < n; ++i) {
    if (runs.empty() || runs.back().color != colors[i])
      runs.push_back({i, i + 1, colors[i]});
    else
      runs.back().end = i + 1;
  }
  return runs;
}

int HighlightBrushIndex(int color) {
  // The second modulo keeps the index in 0 .. 4 for negative colours as well: -1 would give brush
  // 4, so callers must drop uncoloured runs first.
  return ((color % 5) + 5) % 5;
}

int HighlightFillEnd(const std::u16string& text, const TColorRun& run) {
  int end = run.end;
  if (end > run.begin && end <= static_cast<int>(text.size()) && text[end - 1] == u' ') --end;
  return end;
}

std::vector<TCellLayout> LayoutRow(const TRowLayoutInput& in,
                                   const std::function<TCellColumnInfo(int column)>& info,
                                   const std::function<int(int column)>& textWidth, int& lineRight) {
  std::vector<TCellLayout> cells;
  int widestRow = 0;
  for (const auto& row : in.rows) {
    int w = 0;
    for (const TStripHeader& h : row) w += h.width;
    widestRow = std::max(widestRow, w);
  }
  // The control's width counts the vertical bar; the stretched last header
  // takes it off again.
  int paneWithBar = in.paneWidth + in.scrollBarWidth;
  int fullWidth = std::max(widestRow, paneWithBar);
  int rightmost = 0;
  for (size_t r = 0; r < in.rows.size(); ++r) {
    // The text sits in the middle of its line: the desktop's fonts are taller
    // than the 13 pixels the line of 18 was made for, and a text put 4
    // pixels down would lose its descenders (an underscore) to the line
    // under the row.
    int band = static_cast<int>(r) * in.baseRowHeight;
    int y = band + std::max(0, (in.baseRowHeight - in.textHeight) / 2);
    int x = 4;
    const auto& row = in.rows[r];
    for (size_t i = 0; i < row.size(); ++i) {
      const TStripHeader& h = row[i];
      TCellColumnInfo ci = info(h.column);
      bool last = i + 1 == row.size();
      bool first = i == 0;
      int width = h.width;
      // With x = 224, a full width of 515 and a bar of 15, the last header becomes 515 - 224 - 15
      // + 6 = 282 wide. A right-aligned last column keeps its own width.
      if (last && !ci.rightAlign) width = fullWidth - x - in.scrollBarWidth + 6;
      rightmost = std::max(rightmost, x + width);
      int left = x, right = x + width;
      bool visible = right > in.scrollX && left < in.scrollX + paneWithBar;
      if (visible && h.column >= 0) {
        TCellLayout c;
        c.column = h.column;
        c.stripRow = static_cast<int>(r);
        c.text = {x, y, x + width - 8, y + in.textHeight};
        c.icon = r == 0 && first && in.iconWidth > 0;
        if (c.icon) c.text.left += in.iconWidth;
        // The icon is already taken off the text rectangle here, so a path is compared with the
        // room really left. textWidth is asked only for path columns that are not right-aligned.
        c.alignRight = ci.rightAlign || (ci.isPath && textWidth(h.column) > c.text.Width());
        c.shorten = !ci.isPath;
        c.text.left -= in.scrollX;
        c.text.right -= in.scrollX;
        c.background = {c.text.left - (first ? 3 : 0), band, c.text.right + 8, band + in.baseRowHeight};
        if (c.icon) c.background.left -= in.iconWidth;
        if (last) c.background.right = std::max(c.background.right, fullWidth - in.scrollX);
        cells.push_back(c);
      }
      // Headers scrolled out of view or without a column still take up their space.
      x += h.width;
    }
  }
  lineRight = std::max(rightmost, in.paneWidth);
  return cells;
}

// The order of the tests decides: loading hides the other database facts, and scanning wins over
// paused.
std::string EmptyListTextKey(const TEmptyListFacts& f) {
  if (f.webTab) return f.webSearching ? "IDS_452" : "IDS_451";
  if (f.dbLoading) return "IDS_453";
  if (!f.dbEmpty) return "IDS_451";
  if (f.scanning) return "IDS_454";
  if (f.paused) return "IDS_455";
  return "IDS_456";
}

std::string EmptyListDefaultText(const std::string& key) {
  if (key == "IDS_451") return "The current search has no results to display";
  if (key == "IDS_452") return "Searching...";
  if (key == "IDS_453") return "Loading...";
  if (key == "IDS_454") return "Scanning, just a moment...";
  if (key == "IDS_455") return "Scan is stopped";
  if (key == "IDS_456") return "This tab has no index";
  return {};
}

int WebRowShade(int progress) {
  return 200 + std::clamp(progress, 0, 100) * 40 / 100;
}

int GradientChannel(int from, int to, int width, int i) {
  // Also keeps the division below from dividing by zero.
  if (width <= 1) return from;
  return from + (to - from) * i / (width - 1);
}

}  // namespace j8
