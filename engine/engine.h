/*
 * Declares the two objects that callers obtain through GetClassObject's factories. The engine
 * keeps the list of open databases, and a search refers to one of them along with the terms to run
 * on it. Each object has its own mutex, so separate searches do not wait for each other on it.
 */
#pragma once
// The engine object (IJ8), the search object (IJ8Search) and the library's
// class-object entry.
#include <memory>
#include <mutex>
#include <vector>

#include "engine/database.h"
#include "engine/j8lib.h"
#include "engine/query.h"
#include "engine/shared.h"

namespace j8::engine {

class J8Impl : public plat::ComObject<IJ8> {
 public:
  J8Impl();
  // Closes every database (OnUnload urDestroy).
  ~J8Impl() override;

  HRESULT LoadIdle(bool* notFinished) override;
  HRESULT Idle(bool* moreWork) override;
  HRESULT CreateDatabase(int32_t dbId, const std::u16string& dbName, const std::u16string& fnPrefix,
                         intptr_t cookie, const std::u16string& dataPath, const std::u16string& publisher,
                         IJ8Database** out) override;
  HRESULT DbCount(int32_t* count) override;
  HRESULT DbFromIndex(int32_t index, IJ8Database** out) override;
  HRESULT DbFromId(int32_t dbId, IJ8Database** out) override;
  HRESULT CanBeginIncrementalScan(double now, bool* canBegin) override;
  HRESULT EndIncrementalScan(bool loadInProgress, bool inForeground, bool politeBackground) override;
  HRESULT SetupEvents(IJ8EventListener* listener) override;
  HRESULT EnableDiskIOBasedPerformanceMonitoring() override;
  HRESULT CreateItemNum(IJ8ItemNum** out) override;
  HRESULT AccessLock(bool acquire) override;

 private:
  std::vector<plat::ComPtr<Database>> Snapshot();
  // Set in the constructor and not replaced afterwards, so methods use the pointer without taking
  // mu_.
  std::shared_ptr<EngineShared> shared_;
  std::mutex mu_;
  // Guarded by mu_. Holds one entry per database id, in creation order; nothing is removed before
  // the engine itself goes.
  std::vector<plat::ComPtr<Database>> dbs_;
};

class SearchImpl : public plat::ComObject<IJ8Search> {
 public:
  HRESULT Reset(IJ8Database* db) override;
  HRESULT AddTerms(const std::u16string& text, int32_t column) override;
  HRESULT SearchString(std::u16string* out) override;
  HRESULT Perform(IJ8ItemResult** out) override;
  HRESULT TranslateTerms(const std::u16string& method, std::u16string* out) override;
  HRESULT GetHighlightTermCount(int32_t* count) override;
  HRESULT GetHighlightTerm(int32_t index, J8FindItemsParams* out) override;

 private:
  std::vector<const QueryTerm*> Positive() const;
  // Guards db_ and terms_, and is held for the whole of a search.
  std::mutex mu_;
  // Null until Reset binds a database; the reference keeps it alive for this search.
  plat::ComPtr<Database> db_;
  // Emptied by each successful Reset, even one that names the same database.
  std::vector<QueryTerm> terms_;
};

// What the library's exported DllGetClassObject answers.
HRESULT GetClassObject(const Guid* clsid, const Guid* iid, void** out);

}  // namespace j8::engine
