#pragma once
// Web pages the program's own browsers show (the web tab's results, the
// favourites and the history): the address a result opens and the
// addresses a shown page may move to.
#include <string>
#include <string_view>

#include "web/web_search.h"

namespace j8 {

// "http://" + `address` when it has no scheme of its own ("host:port/x"
// has none); the address unchanged otherwise; "about:blank" for "".
std::string WithWebScheme(const std::string& address);
// The address a result opens: its AltURL when set, its cached copy when
// ShowCached, else its URL, with a scheme (the results page gives them
// without "http://").
std::string WebResultAddress(const GoogleResult& result);

// Whether a shown web page may load `url` as a page: http, https and mailto
// addresses (a mail address goes to the mail program), and about:blank.
// Everything else is refused: local files, javascript:, data:, ftp: and
// any other handler.
bool IsWebNavigationAllowed(std::string_view url);

}  // namespace j8
