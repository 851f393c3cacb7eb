#include "engine/items.h"

namespace j8::engine {

bool NumericType(J8FieldDataType t) {
  return t == fdtDate || t == fdtInt64 || t == fdtDouble || t == fdtInt32;
}

bool IsTokenized(const std::vector<FieldDef>& fields, int32_t field) {
  if (field < 0 || static_cast<size_t>(field) >= fields.size()) return false;
  return fields[static_cast<size_t>(field)].fieldType == ftIndexed;
}

int32_t SortFieldOf(const std::vector<FieldDef>& fields, int32_t field) {
  const FieldDef& f = fields[static_cast<size_t>(field)];
  return f.components.empty() ? field : f.sortField;
}

void TextColumn::Set(uint32_t item, std::string_view text) {
  if (item >= off_.size()) {
    off_.resize(item + 1, 0);
    len_.resize(item + 1, 0);
  }
  off_[item] = arena_.size();
  len_[item] = static_cast<uint32_t>(text.size());
  arena_.append(text);
}

void ItemTable::Clear() {
  state.clear();
  live = Bits();
  liveCount = 0;
  for (auto& t : text) t.Clear();
  for (auto& t : itext) t.Clear();
}

}  // namespace j8::engine
