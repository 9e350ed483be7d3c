#pragma once
#include <string_view>

namespace quelt::host {

// True when both absolute URLs have the same origin (scheme, host and port).
bool same_origin(std::string_view a, std::string_view b);

}  // namespace quelt::host
