#pragma once
// The program's exceptions. An operation that cannot go on throws one with a
// message text; callers that can go on catch it, log it with "(NON CRASH)"
// and continue.
#include <stdexcept>
#include <string>

namespace j8 {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// An index or position outside the valid range.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// A failed assertion: the message names the source file and line.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace j8
