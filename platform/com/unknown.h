#pragma once
// The base of every component interface: identity by a 128-bit id, and
// reference counting. An object lives while its count is above zero; the
// last Release frees it. Interfaces derive from IUnknown and declare their id
// as `static constexpr Guid kIid`.
#include <atomic>
#include <cstdint>

#include "platform/com/hresult.h"

namespace j8::plat {

struct Guid {
  uint32_t d1;
  uint16_t d2;
  uint16_t d3;
  uint8_t d4[8];
  friend constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.d1 != b.d1 || a.d2 != b.d2 || a.d3 != b.d3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.d4[i] != b.d4[i]) return false;
    return true;
  }
};

class IUnknown {
 public:
  static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Answers S_OK and an added reference in *out when the object implements
  // `iid`, else E_NOINTERFACE and nullptr.
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  // Add or drop one reference; answer the new count (for diagnostics only).
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Implements IUnknown for a class with one interface `I` (and its bases up to
// IUnknown): an atomic count, starting at zero; thread-safe.
template <class I>
class ComObject : public I {
 public:
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IUnknown::kIid || iid == I::kIid || Implements(iid)) {
      this->AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Further ids the object answers to (bases of I other than IUnknown).
  virtual bool Implements(const Guid&) const { return false; }

 private:
  std::atomic<uint32_t> refs_{0};
};

}  // namespace j8::plat
