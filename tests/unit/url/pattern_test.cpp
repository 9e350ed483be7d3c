/*
 * Checks which URLs a parsed pattern accepts and which pattern texts are refused at parse time,
 * with one lambda parsing both sides of every match case.
 */
#include "url/pattern.hpp"

#include <gtest/gtest.h>

namespace quelt::url {
namespace {

TEST(UrlPatterns, PortPathAndWildcard) {
  auto matches = [](std::string_view pattern, std::string_view url) {
    const std::optional<UrlPattern> p = UrlPattern::parse(pattern);
    const std::optional<url::Url> u = url::parse(url);
    // EXPECT_TRUE records a failure but does not stop, so the return tests both optionals again
    // before dereferencing u. Without this check, a text that fails to parse would pass as a
    // mismatch in the EXPECT_FALSE cases.
    EXPECT_TRUE(p && u) << pattern << " " << url;
    return p && u && p->matches(*u);
  };
  EXPECT_TRUE(matches("https://h.example:8443", "https://h.example:8443/x"));
  EXPECT_FALSE(matches("https://h.example:8443", "https://h.example/x"));
  EXPECT_TRUE(matches("https://h.example:443", "https://h.example/"));  // the default port is no port
  EXPECT_TRUE(matches("https://H.Example/", "https://h.example/any?q"));
  EXPECT_TRUE(matches("https://h.example/app/*", "https://h.example/app/x/y"));
  EXPECT_FALSE(matches("https://h.example/app/*", "https://h.example/other"));
  // The two spellings name one host, so they match only once brought to a common form.
  EXPECT_TRUE(matches("https://*.bücher.example", "https://a.xn--bcher-kva.example/"));
  // The wildcard needs a non-empty label: neither the bare suffix nor a leading dot satisfies it.
  EXPECT_FALSE(matches("https://*.example", "https://example/"));
  EXPECT_FALSE(matches("https://*.example", "https://.example/"));

  for (std::string_view bad : {"h.example", "://h.example", "https://", "https://*.", "https://a*.example",
                               "https://*.*.example", "https://user@h.example", "https://h.example/?q",
                               "https://h.example#f", "https://h.example:99999"}) {
    EXPECT_FALSE(UrlPattern::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace quelt::url
