#pragma once
// TIndexItem: the base of every item handed to the engine. The engine pulls
// the field texts through the item's IJ8IndexItem object while AddToIndex
// runs, on the calling thread, and copies them; the caller may reuse the
// item at once. Texts are UTF-8 here and UTF-16 at the engine.
#include <string>

#include "engine/j8lib.h"
#include "platform/com/com_ptr.h"

namespace j8 {

class TIndexItem {
 public:
  TIndexItem();
  virtual ~TIndexItem();
  TIndexItem(const TIndexItem&) = delete;
  TIndexItem& operator=(const TIndexItem&) = delete;

  // The text stored for `field`: what GetFieldString later answers.
  virtual void GetFieldTextForStorage(int field, std::string& text) = 0;
  // True when the field is indexed with another text than the stored one
  // (dates, durations and percentages: stored as numbers, indexed formatted).
  virtual bool IsDifferentFieldTextForIndexing(int field) = 0;
  virtual void GetFieldTextForIndexing(int field, std::string& text) = 0;
  // Resets the item's members (subclasses).
  virtual void Clear() {}

  // The engine's view of this item.
  IJ8IndexItem* EngineItem() const { return engineItem_.Get(); }

 private:
  plat::ComPtr<IJ8IndexItem> engineItem_;
};

// The engine's view of a TIndexItem; keeps a plain pointer back.
// It answers in UTF-8 too, as the item's texts are.
class TIndexItemImplementation : public plat::ComObject<IJ8IndexItemUtf8> {
 public:
  explicit TIndexItemImplementation(TIndexItem* item) : item_(item) {}
  HRESULT GetFieldTextForStorage(int32_t field, std::u16string* text) override;
  HRESULT IsDifferentFieldTextForIndexing(int32_t field, int32_t* different) override;
  HRESULT GetFieldTextForIndexing(int32_t field, std::u16string* text) override;
  HRESULT GetFieldTextForStorageUtf8(int32_t field, std::string* text) override;
  HRESULT GetFieldTextForIndexingUtf8(int32_t field, std::string* text) override;

 protected:
  bool Implements(const plat::Guid& iid) const override { return iid == IJ8IndexItem::kIid; }

 private:
  // A text of the item in UTF-8, as its UTF-16 form would give it.
  HRESULT FieldTextUtf8(void (TIndexItem::*get)(int, std::string&), int32_t field, std::string* text);
  TIndexItem* item_;
};

}  // namespace j8
