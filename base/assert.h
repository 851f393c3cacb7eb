#pragma once
// J8_ASSERT(cond): throws EAssertionFailed naming the source file and line
// when `cond` is false. Kept in release builds: the checks guard threads and
// invariants whose breach would corrupt data.
#include <string>

#include "base/exception.h"

namespace j8 {
[[noreturn]] void AssertionFailed(const char* expr, const char* file, int line);
}  // namespace j8

#define J8_ASSERT(cond)                                                        \
  do {                                                                         \
    if (!(cond)) ::j8::AssertionFailed(#cond, __FILE__, __LINE__);             \
  } while (0)
