#pragma once
// The web tab's query: the search text escaped for the results page
// address, and the recent web searches that the search box offers in its
// drop-down list ("Searches.ini" in the data folder, section [Searches],
// keys "1" to "25", "1" the most recent; an empty value is an empty slot).
//
// Thread: the user-interface thread (the file is a TSafeIni).
#include <string>
#include <string_view>
#include <vector>

namespace j8 {

class TSafeIni;

// Percent-encodes, in one pass, "!" ":" "/" "=" "?" "&" "%" "+" "#" (as
// "%21" and so on) and the blank (as "+"); control characters (below 32, and
// 127), which no address may hold, become "%XX" too. Every other byte, those
// of other scripts included, passes unchanged.
std::string EscapeWebQuery(std::string_view text);

inline constexpr int kRecentSearchSlots = 25;
// A slot's value is read as at most this many bytes.
inline constexpr size_t kRecentSearchMaxLength = 499;

// The non-empty slots in order.
std::vector<std::string> ReadRecentSearches(TSafeIni& file);

// Puts `text` into slot 1; the earlier entries move down one slot until the
// first one equal to `text` ignoring case, which is dropped; the entries
// after it keep their slots; with no such entry the old slot 25 falls off.
// Slots whose text does not change are not written again. Returns the
// drop-down list: the non-empty slots in order.
std::vector<std::string> AddRecentSearch(TSafeIni& file, const std::string& text);

}  // namespace j8
