/*
 * Turns the text of a search into a flat list of terms and writes such a list back as text.
 * ParseTerms walks the text once, cutting it at spaces and quotes, takes a leading minus and a
 * column prefix off each piece, and folds what is left into words. Alternatives are not nested: a
 * term carries a flag that joins it to the one before, and Searcher::Search gathers such runs.
 * SerializeTerms writes fields by number, so its column prefixes need no lookup when read again.
 */
#include "engine/query.h"

#include "engine/words.h"

namespace j8::engine {
namespace {

bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == 0x3000 || c == 0xA0; }

// "#15:" -> 15, else -1.
int32_t FieldPrefix(std::u16string_view name) {
  if (name.size() < 2 || name[0] != '#') return -1;
  int64_t v = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
    // Tested after each digit, so v stays below 1000010 and a long run of digits cannot overflow.
    if (v > 100000) return -1;
  }
  return static_cast<int32_t>(v);
}

std::u16string Decimal(int32_t v) {
  std::u16string s;
  for (char c : std::to_string(v)) s.push_back(static_cast<char16_t>(c));
  return s;
}

}  // namespace

void ParseTerms(std::u16string_view t, int32_t column, const ColumnLookup& columns,
                std::vector<QueryTerm>* out) {
  const size_t n = t.size();
  size_t i = 0;
  bool pendingOr = false;
  const size_t firstNew = out->size();
  while (i < n) {
    while (i < n && IsSpace(t[i])) ++i;
    if (i >= n) break;
    size_t j = i;
    while (j < n && !IsSpace(t[j]) && t[j] != '"') ++j;
    std::u16string_view head = t.substr(i, j - i);
    // OR joins only when this call has already added a term and more text follows; otherwise it is
    // searched as a word.
    if (head == u"OR" && out->size() > firstNew) {
      size_t k = j;
      while (k < n && IsSpace(t[k])) ++k;
      if (k < n) {
        pendingOr = true;
        i = j;
        continue;
      }
    }
    QueryTerm term;
    term.field = column;
    bool quoteFollows = j < n && t[j] == '"';
    // A lone minus stays text, but one right before a quote negates the phrase.
    if (head.size() > 1 || (head.size() == 1 && quoteFollows)) {
      if (head[0] == '-') {
        term.negate = true;
        head.remove_prefix(1);
      }
    }
    size_t colon = head.find(':');
    if (colon != std::u16string_view::npos && colon > 0) {
      std::u16string_view name = head.substr(0, colon);
      int32_t f = FieldPrefix(name);
      if (f < 0 && columns) f = columns(FoldWhole(name));
      if (f >= 0) {
        term.field = f;
        head.remove_prefix(colon + 1);
      }
    }
    if (head.empty() && quoteFollows) {
      size_t close = t.find('"', j + 1);
      size_t end = close == std::u16string_view::npos ? n : close;
      term.raw = std::u16string(t.substr(j + 1, end - j - 1));
      term.phrase = true;
      i = close == std::u16string_view::npos ? n : close + 1;
    } else {
      term.raw = std::u16string(head);
      i = j;
      if (head.empty()) continue;
    }
    term.words = FoldedWords(term.raw);
    // A piece without words is dropped, and an OR before it stays pending for the next term.
    if (term.words.empty()) continue;
    term.orWithPrev = pendingOr;
    pendingOr = false;
    out->push_back(std::move(term));
  }
}

std::u16string SerializeTerms(const std::vector<QueryTerm>& terms) {
  std::u16string s;
  for (size_t i = 0; i < terms.size(); ++i) {
    const QueryTerm& q = terms[i];
    if (i > 0) s += q.orWithPrev ? u" OR " : u" ";
    if (q.negate) s += u'-';
    if (q.field >= 0) s += u'#' + Decimal(q.field) + u':';
    if (q.phrase) {
      s += u'"' + q.raw + u'"';
    } else {
      s += q.raw;
    }
  }
  return s;
}

}  // namespace j8::engine
