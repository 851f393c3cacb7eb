#pragma once
// Order of two version texts such as "1409" and "1500s": the leading decimal
// number (0 when there is none) decides; when the numbers are equal the rest
// (the suffix) decides, compared after character folding to lower case.
// Negative when a sorts first, 0 when equal, positive when b sorts first.
// Pure; safe from any thread.
#include <string_view>

namespace j8 {

int CompareVersions(std::string_view a, std::string_view b);

}  // namespace j8
