#pragma once
// Pieces shared by the URL parser and the host parser: byte classes, UTF-8 repair and the
// host parser itself (the percent-encode sets are in url/percent.hpp). Not part of the public API.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/percent.hpp"
#include "url/url.hpp"

namespace quelt::url::detail {

struct Host {
  Url::HostKind kind = Url::HostKind::none;
  std::string text;  // serialized host
};

// The host parser. is_opaque is true for URLs whose scheme is not special.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace quelt::url::detail
