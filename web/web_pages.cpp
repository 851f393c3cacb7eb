#include "web/web_pages.h"

namespace j8 {

namespace {

// The scheme of an address, lower-cased; "" when it has none (the text
// before the first ":" must be letters, digits, "+", "-" or ".", starting
// with a letter).
std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return "";
    scheme += static_cast<char>(letter ? (c | 0x20) : c);
  }
  return scheme;
}

}  // namespace

std::string WithWebScheme(const std::string& address) {
  if (address.empty()) return "about:blank";
  // "host:port/path" has no scheme either; only "scheme://" and "mailto:" count.
  const std::string scheme = SchemeOf(address);
  const bool has_scheme = !scheme.empty() && (address.compare(scheme.size(), 3, "://") == 0 || scheme == "mailto");
  return has_scheme ? address : "http://" + address;
}

std::string WebResultAddress(const GoogleResult& result) {
  return WithWebScheme(!result.AltURL.empty()                            ? result.AltURL
                       : result.ShowCached && !result.CachedLink.empty() ? result.CachedLink
                                                                         : result.URL);
}

bool IsWebNavigationAllowed(std::string_view url) {
  const std::string scheme = SchemeOf(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return true;
  return url == "about:blank";
}

}  // namespace j8
