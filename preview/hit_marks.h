#pragma once
// The search's hits in a document's text, and the HTML scanner that marks
// them in a page before it is shown (so the page needs no script).
//
// Thread: any (no shared state).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/list/row_layout.h"

namespace j8 {

// One hit: UTF-16 units [start, end) of the text, and its term's colour
// index.
struct THitRange {
  int32_t start = 0;
  int32_t end = 0;
  int color = 0;
  bool operator==(const THitRange&) const = default;
};

// Finds the hits of the current search in a text (the engine's positions).
using THitFinder = std::function<std::vector<TTermHits>(const std::u16string& text)>;

// The hits of every term, in text order: a position flagged first sub-term
// opens a hit, one flagged last sub-term closes it at its end, so a phrase
// is one hit. Ranges outside the text are clipped; empty ones dropped.
std::vector<THitRange> HitRanges(size_t length, const std::vector<TTermHits>& terms);

struct TMarkedHtml {
  std::string html;                // the page with the marks inserted
  std::vector<std::string> texts;  // each hit's text (UTF-8), in page order
};

// Marks the hits in the text of an HTML page (outside tags, comments, and
// the content of script, style, title and the like): every hit becomes one
// or more <span data-j8hit="N"> elements (one per text run it covers), N
// counted from 0, coloured by `css_color` of its colour index. Character
// references are decoded for the search and left as they are in the page.
// Linear in the page's size; nesting depth does not matter.
TMarkedHtml MarkHitsInHtml(const std::string& html, const THitFinder& find,
                           const std::function<std::string(int color)>& css_color);

// A place at or after byte `at_least` where the page can be cut and its
// first part shown on its own: outside every tag, comment and script or
// style content, at a tag or a line's end. The page's size when there is
// none.
size_t HtmlCutPoint(const std::string& html, size_t at_least);

// The CSS colour "#RRGGBB" of highlight colour number `index`.
std::string HighlightCss(int index);

}  // namespace j8
