#include "host/gtk/scripts.hpp"

namespace quelt::embedded {
extern const std::string_view channel_js;
extern const std::string_view page_api_js;
extern const std::string_view error_html;
}  // namespace quelt::embedded

namespace quelt::host::scripts {

std::string_view channel() { return embedded::channel_js; }
std::string_view page_api() { return embedded::page_api_js; }
std::string_view error_page() { return embedded::error_html; }

}  // namespace quelt::host::scripts
