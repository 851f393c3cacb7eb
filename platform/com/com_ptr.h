#pragma once
// ComPtr<T>: owns one reference to a component interface; copying adds a
// reference, destruction releases it. Not thread-safe as an object (like
// std::shared_ptr's own instance), the referenced object is.
#include <utility>

#include "platform/com/unknown.h"

namespace j8::plat {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Hands the reference to the caller (no Release).
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out parameters: releases what is held and answers the slot.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  // Asks the object for interface U; empty when it has none.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> r;
    if (p_) p_->QueryInterface(U::kIid, r.PutVoid());
    return r;
  }

 private:
  T* p_ = nullptr;
};

// Creates a ComObject-derived object and answers it with one reference.
template <class C, class... Args>
ComPtr<C> MakeCom(Args&&... args) {
  return ComPtr<C>(new C(std::forward<Args>(args)...));
}

}  // namespace j8::plat
