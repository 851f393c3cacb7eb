// The exported class-object entry of j8lib.so; everything else in the
// library is hidden.
#include "engine/engine.h"

extern "C" __attribute__((visibility("default"))) j8::plat::HRESULT DllGetClassObject(const j8::plat::Guid* clsid,
                                                                                     const j8::plat::Guid* iid,
                                                                                     void** out) {
  try {
    return j8::engine::GetClassObject(clsid, iid, out);
  } catch (...) {
    return j8::plat::E_FAIL;
  }
}
