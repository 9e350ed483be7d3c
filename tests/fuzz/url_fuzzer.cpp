// libFuzzer entry: parses the input alone and against a base. A parsed URL's href is ASCII
// and a fixed point of parse-then-serialize, with or without a base (it is absolute); its
// origin is ASCII too, and a tuple origin reads back as itself.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace {

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void check(const std::optional<quelt::url::Url>& url, const quelt::url::Url& base) {
  if (!url) return;
  const std::string href = url->href();
  if (!ascii(href)) std::abort();
  auto again = quelt::url::parse(href);
  if (!again || again->href() != href) std::abort();
  auto against_base = quelt::url::parse(href, base);
  if (!against_base || against_base->href() != href) std::abort();
  const std::string origin = url->origin();
  if (!ascii(origin)) std::abort();
  if (origin != "null") {
    auto read_back = quelt::url::parse(origin);
    if (!read_back || read_back->origin() != origin) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const auto base = quelt::url::parse("https://user@example.com:8443/a/b?c#d");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(quelt::url::parse(input), *base);
  check(quelt::url::parse(input, *base), *base);
  return 0;
}
