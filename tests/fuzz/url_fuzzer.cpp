// libFuzzer entry: parses the input alone and against a base, and checks that a parsed
// URL's href is a fixed point of parse-then-serialize.

#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check(const std::optional<quelt::url::Url>& url) {
  if (!url) return;
  std::string href = url->href();
  auto again = quelt::url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url->origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const auto base = quelt::url::parse("https://user@example.com:8443/a/b?c#d");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(quelt::url::parse(input));
  check(quelt::url::parse(input, *base));
  return 0;
}
