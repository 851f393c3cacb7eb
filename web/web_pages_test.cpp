/*
 * Checks which addresses a shown page may load and which of a result's addresses is opened, from
 * its own URL up to one set in AltURL.
 */
#include "web/web_pages.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

TEST(WebPages, OnlyWebAndMailAddressesMayBeLoaded) {
  for (const char* ok : {"http://a.example/", "HTTPS://a.example/x?y", "mailto:someone@a.example", "about:blank"})
    EXPECT_TRUE(IsWebNavigationAllowed(ok)) << ok;
  // The decision rests on the scheme, except that "about:blank" must match as a whole, so
  // "about:config" fails.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "ftp://a.example/",
                              "j8custom:run", "about:config", "view-source:http://a.example/", "/etc/passwd", ""})
    EXPECT_FALSE(IsWebNavigationAllowed(refused)) << refused;
}

TEST(WebPages, AResultOpensItsChosenAddressWithAScheme) {
  GoogleResult r;
  r.URL = "www.a.example/page";
  EXPECT_EQ(WebResultAddress(r), "http://www.a.example/page");
  r.URL = "https://b.example/";
  EXPECT_EQ(WebResultAddress(r), "https://b.example/") << "a scheme of its own stays";
  r.URL = "c.example:8080/x";
  EXPECT_EQ(WebResultAddress(r), "http://c.example:8080/x") << "a port is no scheme";
  // The steps build on one record: a cached address alone changes nothing until ShowCached is set,
  // and AltURL then outranks both.
  r.CachedLink = "cache.example/?q=1";
  EXPECT_EQ(WebResultAddress(r), "http://c.example:8080/x");
  r.ShowCached = true;
  EXPECT_EQ(WebResultAddress(r), "http://cache.example/?q=1");
  r.AltURL = "alt.example/";
  EXPECT_EQ(WebResultAddress(r), "http://alt.example/");
  EXPECT_EQ(WebResultAddress(GoogleResult{}), "about:blank");
}

}  // namespace
}  // namespace j8
