/*
 * Gives the host its embedded scripts and error page as views, so no call copies the text.
 */
#include "host/gtk/scripts.hpp"

namespace quelt::embedded {
// Without extern, a const at namespace scope would be private to this source file and need an
// initializer.
extern const std::string_view channel_js;
extern const std::string_view page_api_js;
extern const std::string_view error_html;
extern const std::string_view drop_files_js;
extern const std::string_view presses_js;
}  // namespace quelt::embedded

namespace quelt::host::scripts {

std::string_view channel() { return embedded::channel_js; }
std::string_view page_api() { return embedded::page_api_js; }
std::string_view error_page() { return embedded::error_html; }
std::string_view drop_files() { return embedded::drop_files_js; }
std::string_view presses() { return embedded::presses_js; }

}  // namespace quelt::host::scripts
