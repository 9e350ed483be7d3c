/*
 * Maps the panel URL to a window URL or an error value, with GLib judging whether text beginning
 * with "http" is valid.
 */
#include "host/gtk/app.hpp"
#include "src/main/shell.hpp"

#include <glib.h>

namespace quelt::shell {

std::variant<host::WindowUrl, InvalidPanelUrl> choose_window_url(std::string_view panel_url) {
  if (panel_url.size() < 4 || panel_url.substr(0, 4) != "http") {
    return host::WindowUrl{host::WindowUrl::Kind::app_page, "index.html"};
  }
  // GLib needs a NUL-terminated string, which a string_view does not guarantee.
  std::string text(panel_url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return InvalidPanelUrl{"invalid QUELT_PANEL_URL `" + text + "`: not an absolute URL"};
  }
  return host::WindowUrl{host::WindowUrl::Kind::external, text};
}

}  // namespace quelt::shell
