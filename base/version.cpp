#include "base/version.h"

#include <string>

#include "base/text_utils.h"

namespace j8 {
namespace {

// Splits at the first non-digit: the digits without leading zeros, and the
// suffix.
void Split(std::string_view s, std::string_view& number, std::string_view& suffix) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  number = s.substr(0, n);
  suffix = s.substr(n);
  while (!number.empty() && number.front() == '0') number.remove_prefix(1);
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  std::string_view na, sa, nb, sb;
  Split(a, na, sa);
  Split(b, nb, sb);
  // Numbers of any length compare as digit strings without leading zeros.
  if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
  if (const int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
  const int c = FoldString(sa).compare(FoldString(sb));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace j8
