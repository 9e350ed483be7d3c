#pragma once
// The window's own keys: zoom, reload, history, find, print, full screen and close. A key
// reaches them only when the page has not handled it (a key the page took with
// preventDefault, or one typed into a field, stays the page's).

#include "host/gtk/window_controller.hpp"

#include <string>

namespace quelt::host {

// Binds the keys to the window and its view. The zoom level is read from zoom_file now and
// saved there when a key changes it.
void attach_shortcuts(WindowController& window, std::string zoom_file);

}  // namespace quelt::host
