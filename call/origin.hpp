#pragma once
#include "url/url.hpp"

#include <string_view>

namespace quelt::host {

// True when the URL has an origin a call could match: one with a host (about:blank and data:
// URLs have none).
bool has_origin(const url::Url& u);

// True when both absolute URLs have the same origin (scheme, host and port).
bool same_origin(std::string_view a, std::string_view b);

}  // namespace quelt::host
