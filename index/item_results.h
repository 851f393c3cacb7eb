#pragma once
// The program's side of item numbers and result sets: TItemNum (one item of
// one database, or a bit set over item numbers), IItemResults (a search's
// result set), IItemList (its sorted list) and IPositionResults (hit
// positions in one text), and TStateContainer, the base of step-wise jobs.
//
// No operation raises for an engine failure: each answers its neutral value
// (nullptr, -1, 0, false) and callers test for it. Result objects are shared
// (std::shared_ptr) and immutable; use lists under DBAccessLock.
#include <cstdint>
#include <memory>
#include <string>

#include "base/sort_spec.h"
#include "engine/j8lib.h"
#include "platform/com/com_ptr.h"

namespace j8 {

class TItemNum {
 public:
  // A new engine item number (item -1, database -1); inert without an engine.
  TItemNum();
  void SetItem(int32_t itemNum, int32_t dbId);
  int32_t GetItemNum() const;
  int32_t GetDbId() const;
  bool GetBit(int32_t index) const;
  void SetBit(int32_t index, bool value, int32_t dbId);
  int32_t GetBitSize() const;
  void SetBitSize(int32_t size);
  int32_t GetBitSetCount() const;

 private:
  plat::ComPtr<IJ8ItemNum> num_;
};

class IItemList {
 public:
  virtual ~IItemList() = default;
  virtual int32_t Count() = 0;
  // -1 past the ends or on failure.
  virtual int32_t Item(int32_t index) = 0;
  virtual int32_t GetActiveTapeHead() = 0;
  virtual void SetActiveTapeHead(int32_t value) = 0;
  virtual int32_t IndexOf(int32_t itemNum) = 0;
  virtual bool IsInList(int32_t itemNum) = 0;
  virtual IJ8ItemList* GetObject() = 0;
};

class IItemResults {
 public:
  virtual ~IItemResults() = default;
  // 0 on failure.
  virtual uint32_t UID() = 0;
  virtual std::shared_ptr<IItemResults> OpAnd(IItemResults& other) = 0;
  virtual std::shared_ptr<IItemResults> OpOr(IItemResults& other) = 0;
  virtual std::shared_ptr<IItemResults> OpNot() = 0;
  // Sorted by the sort specification's keys in priority order; nullptr: the engine's
  // default order.
  virtual std::shared_ptr<IItemList> GetItemList(const TSortSpec* sortSpec) = 0;
  virtual IJ8ItemResult* GetObject() = 0;
};

class IPositionResults {
 public:
  virtual ~IPositionResults() = default;
  virtual int32_t Count() = 0;
  // The engine's result code; start and length are -1 when it failed.
  virtual HRESULT Position(int32_t index, J8PositionInfo& info) = 0;
  virtual std::shared_ptr<IPositionResults> Add(IPositionResults& other) = 0;
  virtual IJ8PositionResult* GetObject() = 0;
};

// Wrappers of engine objects (nullptr when `obj` is null).
std::shared_ptr<IItemResults> MakeItemResults(IJ8ItemResult* obj);
std::shared_ptr<IItemList> MakeItemList(IJ8ItemList* obj);
std::shared_ptr<IPositionResults> MakePositionResults(IJ8PositionResult* obj);

// The engine's two sort arrays for a spec: the fields in key order and 1 for
// a backward key, else 0; ({-1}, {0}) without a spec.
void SortArrays(const TSortSpec* sortSpec, std::vector<int32_t>& fields, std::vector<int32_t>& backward);

// The base of step-wise jobs.
class TStateContainer {
 public:
  virtual ~TStateContainer() = default;
  // One step of the job; true when it is finished.
  virtual bool Step() = 0;
  // Steps until finished; answers this.
  TStateContainer* Run();

 protected:
  int State = 0;
};

}  // namespace j8
