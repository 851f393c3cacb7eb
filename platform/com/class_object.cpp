/*
 * Loads a component library, finds its class-object entry, and closes the library again when the
 * entry is missing or the owner is destroyed.
 */
#include "platform/com/class_object.h"

#include <dlfcn.h>

namespace j8::plat {

ClassLibrary::~ClassLibrary() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<ClassLibrary> ClassLibrary::Load(const std::string& path, std::string* error) {
  dlerror();
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    if (error) *error = why ? why : "cannot open " + path;
    return nullptr;
  }
  auto entry = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, kClassObjectEntryName));
  if (entry == nullptr) {
    if (error) *error = std::string("no entry ") + kClassObjectEntryName + " in " + path;
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<ClassLibrary>(new ClassLibrary(handle, entry));
}

}  // namespace j8::plat
