/*
 * Returns a view of the embedded script text without copying it.
 */
#include "bridge/bridge_script.hpp"

namespace quelt::embedded {
extern const std::string_view bridge_js;
}

namespace quelt::bridge {

std::string_view script() { return embedded::bridge_js; }

}  // namespace quelt::bridge
