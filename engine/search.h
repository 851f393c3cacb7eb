#pragma once
// Query evaluation over one database: query terms to sets of live items
// (words and prefixes from the word index, phrases checked against the
// indexed texts, fields outside the word index read item by item, whole
// values and ranges from the sort orders), and the hit positions of a query
// in a given text.
//
// Not thread-safe: the database's mutex guards what it reads.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bits.h"
#include "engine/field_orders.h"
#include "engine/hit_set.h"
#include "engine/items.h"
#include "engine/j8lib.h"
#include "engine/query.h"
#include "engine/term_index.h"

namespace j8::engine {

class Searcher {
 public:
  Searcher(const std::vector<FieldDef>& fields, const ItemTable& items, TermIndex& index, FieldOrders& orders,
           TextSource& texts)
      : fields_(fields), items_(items), index_(index), orders_(orders), texts_(texts) {}

  // The live items matching every group of terms (a group: terms joined by
  // OR); no terms: every live item.
  HitSet Search(const std::vector<QueryTerm>& terms);
  // The live items matching one term (negation aside).
  HitSet TermSet(const QueryTerm& term);
  // The items whose whole `field` value equals, starts with or (a range) is
  // at least the folded text `folded`: a sparse set where the field's order
  // lists them, otherwise a set over every item.
  HitSet EntireHits(J8FindType type, const std::string& folded, int32_t field);
  // The set over every item of EntireHits for what the order does not list
  // one by one: ranges, and the values of big fields.
  Bits EntireSet(J8FindType type, const std::string& folded, int32_t field);
  // Drops the items that are not live.
  void KeepLive(HitSet& set) const;

 private:
  bool IsSimpleWord(const QueryTerm& t) const;
  bool PhraseIn(uint32_t item, const std::vector<std::string>& words, int32_t field);
  uint32_t Limit() const { return static_cast<uint32_t>(items_.state.size()); }

  const std::vector<FieldDef>& fields_;
  const ItemTable& items_;
  TermIndex& index_;
  FieldOrders& orders_;
  TextSource& texts_;
};

// The hit positions of `term` (a query for the contains types, a whole value
// for the entire types) in `text`, ordered by start; false for a find type
// that has no positions.
bool FindPositions(J8FindType findType, const std::u16string& term, const std::u16string& text,
                   std::vector<J8PositionInfo>* out);

}  // namespace j8::engine
