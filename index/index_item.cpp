/*
 * Answers the engine's requests for field texts by forwarding them to the item and converting the
 * result. The UTF-16 methods convert the item's UTF-8 text, while the UTF-8 ones share one helper
 * that gives the same text without a conversion where possible. A null output pointer is refused
 * with E_POINTER before the item is asked.
 */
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

namespace {

// `text` as the UTF-16 answer would bring it back: bytes that are not UTF-8
// become U+FFFD, as there.
void AsUtf16WouldBe(std::string& text) {
  // Pure ASCII text comes through unchanged and skips the conversion. The first byte from 0x80 up
  // converts the whole string, and the return must follow at once because the assignment
  // invalidates the loop's iterators.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      text = plat::WideToUtf8(plat::Utf8ToWide(text));
      return;
    }
}

}  // namespace

HRESULT TIndexItemImplementation::FieldTextUtf8(void (TIndexItem::*get)(int, std::string&), int32_t field,
                                                std::string* text) {
  if (!text) return plat::E_POINTER;
  // The string is the caller's and may hold an earlier text; clearing it lets the getter start
  // from empty, as the UTF-16 methods do with their local string.
  text->clear();
  (item_->*get)(field, *text);
  AsUtf16WouldBe(*text);
  return plat::S_OK;
}

HRESULT TIndexItemImplementation::GetFieldTextForStorageUtf8(int32_t field, std::string* text) {
  return FieldTextUtf8(&TIndexItem::GetFieldTextForStorage, field, text);
}

HRESULT TIndexItemImplementation::GetFieldTextForIndexingUtf8(int32_t field, std::string* text) {
  return FieldTextUtf8(&TIndexItem::GetFieldTextForIndexing, field, text);
}

}  // namespace j8
