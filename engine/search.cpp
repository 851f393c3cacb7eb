/*
 * Answers searches as sets of item numbers and finds where a term matches inside one text. Search
 * splits the terms into groups, builds each group's set through TermSet, or tests the candidates
 * so far against the index, and ANDs the groups. EntireHits and EntireSet compare whole field
 * values instead, through sorted orders plus their pending items, or by reading the texts of big
 * fields. The index and the orders may still name items that are no longer live, so what they give
 * is filtered by the live set. FindPositions stands apart: it uses no index and works on the given
 * text alone.
 */
#include "engine/search.h"

#include <algorithm>

#include "engine/words.h"

namespace j8::engine {

// A dense set is masked with the live bits in one go; a list is tested number by number, so the
// cost follows the hits and not the size of the database.
void Searcher::KeepLive(HitSet& set) const {
  if (set.IsDense()) {
    set.And(items_.live);
  } else {
    std::vector<uint32_t> kept;
    set.ForEach([&](uint32_t i) {
      if (items_.IsLive(i)) kept.push_back(i);
    });
    set = HitSet(std::move(kept));
  }
}

// Settles word order from the text, since TermSet's ANDed sets only tell that the words occur.
// Each field is folded and compared on its own, so a phrase cannot run from one field into the
// next. With no field given only tokenized fields are read; a named field is read even when it is
// not tokenized, which TermSet relies on.
bool Searcher::PhraseIn(uint32_t item, const std::vector<std::string>& words, int32_t field) {
  for (size_t f = 0; f < fields_.size(); ++f) {
    if (field >= 0 ? static_cast<int32_t>(f) != field : !IsTokenized(fields_, static_cast<int32_t>(f))) continue;
    std::vector<std::string> toks =
        FoldedWords(std::string_view(texts_.IndexedText(item, static_cast<int32_t>(f))));
    if (toks.size() < words.size()) continue;
    for (size_t i = 0; i + words.size() <= toks.size(); ++i)
      if (std::equal(words.begin(), words.end(), toks.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  return false;
}

// Negation and OR flags are ignored here; Search applies them. A term of several words needs all
// of them, and a phrase needs them adjacent and in order as well.
HitSet Searcher::TermSet(const QueryTerm& term) {
  if (term.field >= 0 && !IsTokenized(fields_, term.field)) {
    // Fields outside the word index: read their texts.
    std::vector<uint32_t> hits;
    // A typed prefix such as "#99999:" can name a field that does not exist; it matches nothing.
    if (static_cast<size_t>(term.field) >= fields_.size()) return HitSet(std::move(hits));
    items_.live.ForEach([&](uint32_t item) {
      std::vector<std::string> toks = FoldedWords(std::string_view(texts_.IndexedText(item, term.field)));
      bool all = true;
      for (const std::string& w : term.words) {
        bool found = false;
        for (const std::string& t : toks)
          if (term.phrase ? t == w : t.compare(0, w.size(), w) == 0) found = true;
        all = all && found;
      }
      if (all && (!term.phrase || term.words.size() < 2 || PhraseIn(item, term.words, term.field)))
        hits.push_back(item);
    });
    return HitSet(std::move(hits));
  }
  HitSet b;
  bool first = true;
  for (const std::string& w : term.words) {
    HitSet s = index_.WordSet(w, !term.phrase, term.field, Limit());
    // The first word's set is taken over whole, because ANDing into the empty starting set would
    // leave it empty.
    if (first) {
      b = std::move(s);
      first = false;
    } else {
      b.And(s);
    }
  }
  // Done before the phrase check, so that texts are read and folded for live items only.
  KeepLive(b);
  if (term.phrase && term.words.size() > 1) {
    std::vector<uint32_t> checked;
    b.ForEach([&](uint32_t item) {
      if (PhraseIn(item, term.words, term.field)) checked.push_back(item);
    });
    return HitSet(std::move(checked));
  }
  return b;
}

// Such a term can be answered either by collecting its set or by testing single items against the
// index; Search picks the cheaper way.
bool Searcher::IsSimpleWord(const QueryTerm& t) const {
  return !t.negate && !t.phrase && !t.orWithPrev && t.words.size() == 1 &&
         (t.field < 0 || IsTokenized(fields_, t.field));
}

namespace {
// A posting look-up costs about this many postings of a pass.
constexpr size_t kCheckCost = 32;
}  // namespace

HitSet Searcher::Search(const std::vector<QueryTerm>& terms) {
  index_.BeginQuery();
  // Groups of alternatives ("a OR b"); the result is the AND of the groups.
  struct Group {
    size_t begin, end;
    bool simple;
    size_t keys = 0, postings = 0;
    const Bits* cached = nullptr;
  };
  std::vector<Group> groups;
  // Terms "a", "b OR c", "d" give the ranges [0,1), [1,3) and [3,4).
  for (size_t i = 0; i < terms.size();) {
    size_t j = i + 1;
    while (j < terms.size() && terms[j].orWithPrev) ++j;
    Group grp{i, j, j == i + 1 && IsSimpleWord(terms[i])};
    if (grp.simple) {
      const QueryTerm& t = terms[i];
      const Bits* c = t.field < 0 ? index_.CachedPrefix(t.words[0]) : nullptr;
      if (c) {
        grp.cached = c;
        // Puts a cached word after the other simple ones: testing a candidate is then one bit
        // read, whatever the number of postings.
        grp.postings = SIZE_MAX;
      } else {
        index_.RangeStats(t.words[0], t.field, &grp.keys, &grp.postings);
      }
    }
    groups.push_back(grp);
    i = j;
  }
  if (groups.empty()) return HitSet(items_.live);
  // The other groups first, then simple words from the rarest, so that the
  // candidates are few when the common words come; those are then checked
  // item by item instead of being collected whole.
  auto rank = [&](const Group& x) {
    // One negated alternative is enough to put the whole group last, as its set is a complement
    // taken over all live items.
    for (size_t k = x.begin; k < x.end; ++k)
      if (terms[k].negate) return 2;
    return x.simple ? 1 : 0;
  };
  // Groups that are not simple all have 0 postings, so the stable sort keeps them in the order
  // typed.
  std::stable_sort(groups.begin(), groups.end(), [&](const Group& x, const Group& y) {
    if (rank(x) != rank(y)) return rank(x) < rank(y);
    return x.postings < y.postings;
  });
  HitSet result;
  bool first = true;
  for (const Group& grp : groups) {
    if (!first && !result.IsDense() && grp.simple) {
      const QueryTerm& t = terms[grp.begin];
      const uint32_t k = result.Count();
      // Checking a candidate costs a look-up in each key of the range (a
      // block decoded); collecting costs a pass over every posting.
      if (grp.cached || static_cast<size_t>(k) * (grp.keys + 1) * kCheckCost < grp.postings) {
        std::vector<uint32_t> kept;
        result.ForEach([&](uint32_t item) {
          if (grp.cached ? grp.cached->Get(item) : index_.HasWordPrefix(item, t.words[0], t.field))
            kept.push_back(item);
        });
        result = HitSet(std::move(kept));
        continue;
      }
    }
    HitSet set;
    for (size_t k = grp.begin; k < grp.end; ++k) {
      HitSet s = TermSet(terms[k]);
      if (terms[k].negate) {
        // The complement is taken within the live items, so deleted numbers do not come back. "a
        // OR -b" thus gives live items that have a or lack b.
        HitSet rest{Bits(items_.live)};
        rest.AndNot(s);
        s = std::move(rest);
      }
      // The first alternative is the group's set as it is (no copy).
      if (k == grp.begin)
        set = std::move(s);
      else
        set.Or(s, Limit());
    }
    if (first) {
      result = std::move(set);
      first = false;
    } else {
      result.And(set);
    }
  }
  KeepLive(result);
  return result;
}

HitSet Searcher::EntireHits(J8FindType type, const std::string& folded, int32_t field) {
  // The range search, and below it big or unknown fields, go through a set over all items.
  if (type != ftEntireExact && type != ftEntirePrefix) return HitSet(EntireSet(type, folded, field));
  if (field < 0 || static_cast<size_t>(field) >= fields_.size() || fields_[static_cast<size_t>(field)].big)
    return HitSet(EntireSet(type, folded, field));
  // A whole-value look-up finds few items: they are listed from the order
  // (and the pending items) without a set over every item, so a look-up
  // costs the same in a database of ten items and of millions.
  FieldOrder& o = orders_.For(field, FieldOrder::kText, false);
  auto match = [&](std::string_view k) {
    return type == ftEntireExact ? k == folded : k.substr(0, folded.size()) == folded;
  };
  std::vector<uint32_t> found;
  // Keys that begin with the same text stand together in the order, starting at the lower bound.
  // For "ab" among aa, ab, abc, b the walk starts at ab and stops at b; an exact look-up stops at
  // abc already.
  auto lo = std::lower_bound(o.order->begin(), o.order->end(), folded,
                             [&o](uint32_t item, const std::string& t) { return o.Key(item) < t; });
  for (auto it = lo; it != o.order->end() && match(o.Key(*it)); ++it)
    if (items_.IsLive(*it)) found.push_back(*it);
  // Pending items are outside the sorted order, so each one is compared.
  for (uint32_t item : o.pending)
    if (items_.IsLive(item) && match(o.Key(item))) found.push_back(item);
  // The order runs by key, not by number, and an item may be met both there and among the pending
  // ones; the list must end up ascending without repeats.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return HitSet(std::move(found));
}

Bits Searcher::EntireSet(J8FindType type, const std::string& folded, int32_t field) {
  Bits b(Limit());
  if (field < 0 || static_cast<size_t>(field) >= fields_.size()) return b;
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  const int32_t sortField = SortFieldOf(fields_, field);
  // Compared as text, "10" would come before "9", so a range over a numeric field uses the number
  // order of its sort field.
  if (type == ftUpperRange && NumericType(fields_[static_cast<size_t>(sortField)].dataType)) {
    FieldOrder& o = orders_.For(sortField, FieldOrder::kNumber, false);
    const double v = ParseNumber(folded);
    // The order is by number: the items at least `v` are those from the
    // first such one on (and the pending ones that are).
    auto first = std::partition_point(o.order->begin(), o.order->end(),
                                      [&](uint32_t item) { return !o.NumberAtLeast(item, v); });
    for (auto it = first; it != o.order->end(); ++it) b.Set(*it);
    for (uint32_t item : o.pending)
      if (o.NumberAtLeast(item, v)) b.Set(item);
    // Items are set without asking whether they are live; this one AND removes the others.
    b.And(items_.live);
    return b;
  }
  // Big fields are not looked up through an order: each live item's stored text is folded and
  // compared, which makes this the slow path. As only live items are visited, no mask is needed
  // after it.
  if (f.big) {
    items_.live.ForEach([&](uint32_t item) {
      std::string t = FoldWhole(std::string_view(texts_.StoredText(item, field)));
      if (type == ftEntireExact ? t == folded : type == ftEntirePrefix ? t.compare(0, folded.size(), folded) == 0
                                                                       : t >= folded)
        b.Set(item);
    });
    return b;
  }
  // Whole-value look-ups of text orders are EntireHits'; here the items at
  // least `folded` are the order from the first such one on.
  FieldOrder& o = orders_.For(field, FieldOrder::kText, false);
  auto lo = std::lower_bound(o.order->begin(), o.order->end(), folded,
                             [&o](uint32_t item, const std::string& t) { return o.Key(item) < t; });
  for (auto it = lo; it != o.order->end(); ++it) b.Set(*it);
  for (uint32_t item : o.pending)
    if (o.Key(item) >= std::string_view(folded)) b.Set(item);
  b.And(items_.live);
  return b;
}

// Positions are appended to `out` with starts counted from 1. False means the find type is not
// handled here; a range search answers true and adds nothing.
bool FindPositions(J8FindType findType, const std::u16string& term, const std::u16string& text,
                   std::vector<J8PositionInfo>* out) {
  std::vector<J8PositionInfo>& pos = *out;
  if (findType == ftEntireExact || findType == ftEntirePrefix) {
    std::string t = FoldWhole(std::u16string_view(term)), whole = FoldWhole(std::u16string_view(text));
    // An empty term is ruled out first, since as a prefix it would match every text.
    if (!t.empty() && (findType == ftEntireExact ? whole == t : whole.compare(0, t.size(), t) == 0)) {
      // The match length is known in folded bytes, but the caller needs it in units of the
      // original text, hence the conversion for a prefix.
      const int32_t len =
          findType == ftEntirePrefix ? OriginalPrefixLength(text, t.size()) : static_cast<int32_t>(text.size());
      pos.push_back({1, len, pifFirstSubTerm | pifLastSubTerm});
    }
  } else if (findType == ftContainsPrefix || findType == ftContainsExact) {
    std::vector<QueryTerm> terms;
    // Without a column lookup "Name:word" stays one piece of text, while "#15:" is still taken
    // off; the field is then ignored, as there is just this one text.
    ParseTerms(term, -1, nullptr, &terms);
    std::vector<Token> toks = Tokenize(text);
    for (const QueryTerm& q : terms) {
      if (q.negate) continue;
      if (q.phrase) {
        const size_t m = q.words.size();
        for (size_t i = 0; i + m <= toks.size(); ++i) {
          bool ok = true;
          for (size_t w = 0; w < m && ok; ++w) ok = toks[i + w].folded == q.words[w];
          if (!ok) continue;
          for (size_t w = 0; w < m; ++w) {
            // The words of a phrase get one entry each: in a phrase of three the first is flagged
            // as first, the middle has no flag and the last is flagged as last. A phrase of one
            // word gets both flags.
            int32_t flags = (w == 0 ? pifFirstSubTerm : 0) | (w + 1 == m ? pifLastSubTerm : 0);
            pos.push_back({toks[i + w].start + 1, toks[i + w].length, flags});
          }
        }
        continue;
      }
      for (const std::string& w : q.words) {
        for (const Token& t : toks) {
          bool hit = findType == ftContainsPrefix ? t.folded.compare(0, w.size(), w) == 0 : t.folded == w;
          if (hit) pos.push_back({t.start + 1, t.length, pifFirstSubTerm | pifLastSubTerm});
        }
      }
    }
    // Orders by start, the longer match first at equal starts. The sort covers the whole vector,
    // including entries that were in it before the call.
    std::stable_sort(pos.begin(), pos.end(), [](const J8PositionInfo& a, const J8PositionInfo& b) {
      return a.start < b.start || (a.start == b.start && a.length > b.length);
    });
  } else if (findType != ftUpperRange) {
    return false;
  }
  return true;
}

}  // namespace j8::engine
