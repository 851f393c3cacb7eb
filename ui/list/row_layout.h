#pragma once
// The result-row painter's arithmetic, without widgets: text shortening,
// the colour of each character from a search's hit positions, the runs of
// equal colour drawn one after the other, the rectangles of every cell of a
// row in the column strip's layout, the empty-list text and the web row's
// background shade. Texts are UTF-16 (the engine's hit positions count
// UTF-16 code units); widths come from an injected ITextMetrics, so the
// rules are tested without fonts.
//
// Thread: any (pure functions over their arguments).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/j8lib.h"

namespace j8 {

// Width of a text in the row's font (bold or not), and the height of one
// text line ("Wy").
class ITextMetrics {
 public:
  virtual ~ITextMetrics() = default;
  virtual int TextWidth(const std::u16string& text, bool bold) = 0;
  virtual int TextHeight() = 0;
};

// The text when it fits `width`; otherwise the longest prefix that fits
// with its last three characters replaced by "..." (fewer dots for a prefix
// shorter than 4 characters; at least one character stays). A surrogate
// pair is never split.
std::u16string ShortenText(const std::u16string& text, int width, ITextMetrics& metrics, bool bold = false);

// The part of a long text that a cell `width` pixels wide can show. No
// character is narrower than a pixel in practice, so beyond 2 x width + 8
// characters nothing more shows: the head of the text, or its tail for a
// path (drawn right-aligned so that its end shows). `offset` gets the index
// of the first character kept. Keeps a very long text from being measured
// and shaped whole on every paint.
std::u16string CellVisiblePart(const std::u16string& text, int width, bool tail, size_t& offset);

// The hits of one highlight term in one text.
struct TTermHits {
  int color = 0;
  std::vector<J8PositionInfo> positions;  // 1-based starts, UTF-16 units
};

// The colour index of each character of a text of `length` UTF-16 units
// (-1: none). A position flagged first-sub-term starts a hit, one flagged
// last-sub-term ends it at its start + length, and every character between
// takes the term's colour, so a phrase is one hit from its first word to
// its last. Positions outside the text are clipped.
std::vector<int> HighlightColorIndexes(size_t length, const std::vector<TTermHits>& terms);

struct TColorRun {
  int begin = 0;  // first character
  int end = 0;    // one past the last
  int color = -1;
};
// Consecutive characters of equal colour index, left to right.
std::vector<TColorRun> ColorRuns(const std::vector<int>& colors);
// The highlight brush of a colour index: index mod 5.
int HighlightBrushIndex(int color);
// The end of a run's filled extent: one trailing blank is not highlighted.
int HighlightFillEnd(const std::u16string& text, const TColorRun& run);

struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  bool operator==(const TRect&) const = default;
};

// One header panel of a strip row: the column it shows and its width.
struct TStripHeader {
  int column = -1;
  int width = 0;
};

struct TCellColumnInfo {
  bool rightAlign = false;
  bool isPath = false;
};

struct TRowLayoutInput {
  std::vector<std::vector<TStripHeader>> rows;  // the strip, top to bottom
  int paneWidth = 0;                            // the drawing area, without the vertical bar
  int scrollBarWidth = 0;                       // the vertical bar's width when shown, else 0
  int scrollX = 0;                              // the horizontal scroll position
  int baseRowHeight = 18;                       // one strip row (the line height)
  int textHeight = 13;                          // height of "Wy"
  int iconWidth = 0;                            // the row's icon, 0 for none
};

// One cell of a row, in row coordinates (already shifted by the scroll).
struct TCellLayout {
  int column = -1;
  int stripRow = 0;
  TRect text;               // where the text is drawn, clipped
  TRect background;         // filled with the row's background colour
  bool alignRight = false;  // text ends at text.right (right-aligned column,
                            // or a path too wide for its cell)
  bool shorten = false;     // cut with "..." when too wide (not for paths)
  bool icon = false;        // the row's icon goes before this cell's text
};

// The cells of a row that intersect the visible part of the list, each
// strip row's text in the middle of its line. The last
// header of a strip row stretches to the row's full width (the larger of
// the strip's widest row and the pane); `textWidth(column)` is the width of
// the column's text. `lineRight` gets the right end of the line drawn under
// the row.
std::vector<TCellLayout> LayoutRow(const TRowLayoutInput& in,
                                   const std::function<TCellColumnInfo(int column)>& info,
                                   const std::function<int(int column)>& textWidth, int& lineRight);

// What the empty list says: the facts of the current tab.
struct TEmptyListFacts {
  bool webTab = false;
  bool webSearching = false;
  bool dbLoading = false;
  bool dbEmpty = false;
  bool scanning = false;
  bool paused = false;
};
// The text's language key ("IDS_451" ... "IDS_456").
std::string EmptyListTextKey(const TEmptyListFacts& facts);
// The English text of one of those keys ("" for another key).
std::string EmptyListDefaultText(const std::string& key);

// The height in pixels of the Web tab's rows.
constexpr int kWebRowHeight = 75;

// One row of the Web tab (it has no columns): the result's title and
// summary, its address line (the address, a blank and the size text), and
// its page's load state in the tab's browser pool.
struct TWebRowFacts {
  std::string title, summary, address;
  bool sponsored = false;  // an advertisement
  bool loaded = false;     // the page is loaded (or shown as a picture)
  int progress = 0;        // 0 .. 100 while it loads
};

// The grey level on the left of a web row whose page is still loading:
// 200 + progress x 40 / 100 (integer part), progress clamped to 0 .. 100.
int WebRowShade(int progress);
// One channel of a gradient from `from` to `to` over `width` stripes, at
// stripe `i` (0 .. width - 1), stepped linearly.
int GradientChannel(int from, int to, int width, int i);

}  // namespace j8
