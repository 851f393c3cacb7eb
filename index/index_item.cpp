#include "index/index_item.h"

#include "platform/com/wide_string.h"

namespace j8 {

TIndexItem::TIndexItem() : engineItem_(new TIndexItemImplementation(this)) {}
TIndexItem::~TIndexItem() = default;

HRESULT TIndexItemImplementation::GetFieldTextForStorage(int32_t field, std::u16string* text) {
  if (!text) return plat::E_POINTER;
  std::string s;
  item_->GetFieldTextForStorage(field, s);
  *text = plat::Utf8ToWide(s);
  return plat::S_OK;
}

HRESULT TIndexItemImplementation::IsDifferentFieldTextForIndexing(int32_t field, int32_t* different) {
  if (!different) return plat::E_POINTER;
  *different = item_->IsDifferentFieldTextForIndexing(field) ? 1 : 0;
  return plat::S_OK;
}

HRESULT TIndexItemImplementation::GetFieldTextForIndexing(int32_t field, std::u16string* text) {
  if (!text) return plat::E_POINTER;
  std::string s;
  item_->GetFieldTextForIndexing(field, s);
  *text = plat::Utf8ToWide(s);
  return plat::S_OK;
}

}  // namespace j8
