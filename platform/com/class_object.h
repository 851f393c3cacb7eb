#pragma once
// The class-object entry of a component library: a shared library exports
// `DllGetClassObject`, which hands out a class factory for a class id; the
// factory creates objects by interface id. LoadClassLibrary opens such a
// library with dlopen and finds the entry.
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"

namespace j8::plat {

class IClassFactory : public IUnknown {
 public:
  static constexpr Guid kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Creates a new object answering `iid`; outer must be null (no aggregation).
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

// The exported entry's type and name.
using DllGetClassObjectFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);
inline constexpr const char* kClassObjectEntryName = "DllGetClassObject";

// One loaded component library. Destruction unloads it: release every object
// it made first. Thread: any; the library handle itself is thread-safe.
class ClassLibrary {
 public:
  ~ClassLibrary();
  ClassLibrary(const ClassLibrary&) = delete;
  ClassLibrary& operator=(const ClassLibrary&) = delete;

  // Opens `path` and finds the entry. Answers nullptr and the reason in
  // *error (dlerror's text or "no entry") when it cannot.
  static std::unique_ptr<ClassLibrary> Load(const std::string& path, std::string* error);

  DllGetClassObjectFn Entry() const { return entry_; }

  // Asks the library's factory for class `clsid` to create an object with
  // interface I. Empty on any failure; *hr gets the failing code.
  template <class I>
  ComPtr<I> Create(const Guid& clsid, HRESULT* hr = nullptr) const {
    ComPtr<IClassFactory> factory;
    HRESULT r = entry_(&clsid, &IClassFactory::kIid, factory.PutVoid());
    ComPtr<I> obj;
    if (Succeeded(r) && factory) r = factory->CreateInstance(nullptr, I::kIid, obj.PutVoid());
    if (Succeeded(r) && !obj) r = E_FAIL;
    if (hr) *hr = r;
    return Succeeded(r) ? obj : ComPtr<I>();
  }

 private:
  ClassLibrary(void* handle, DllGetClassObjectFn entry) : handle_(handle), entry_(entry) {}
  void* handle_;
  DllGetClassObjectFn entry_;
};

// A factory for one class, for libraries that export the entry: New() makes
// the object (with no reference yet counted by the caller).
template <class C>
class SimpleClassFactory : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<C> obj;
    try {
      obj = MakeCom<C>();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return obj->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace j8::plat
