#pragma once
// A process-wide implementation that tests may replace: the built-in one
// unless another was installed. Asking for it is one atomic load.
#include <atomic>

namespace j8::plat {

template <class T>
class Seam {
 public:
  explicit constexpr Seam(T& builtin) : builtin_(builtin) {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  T& Get() const {
    T* installed = installed_.load(std::memory_order_acquire);
    return installed ? *installed : builtin_;
  }
  // Installs `t` (not owned; nullptr restores the built-in one) and returns
  // the one that was in force.
  T* Install(T* t) {
    T* old = installed_.exchange(t, std::memory_order_acq_rel);
    return old ? old : &builtin_;
  }

 private:
  T& builtin_;
  std::atomic<T*> installed_{nullptr};
};

}  // namespace j8::plat
