#pragma once
#include <string_view>

namespace quelt::host::scripts {

// The call channel, run in the host's own script world of the top-level document.
std::string_view channel();
// The global page API object, run in the page's world before its own scripts.
std::string_view page_api();

}  // namespace quelt::host::scripts
