#pragma once
// The window's own keys: zoom, reload, history, find, print, full screen and close. A key
// reaches them only when the page has not handled it (a key the page took with
// preventDefault, or one typed into a field, stays the page's).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace quelt::host {

// Binds the keys to window and its view (a child of box, where the find bar goes). The zoom
// level is read from zoom_file now and saved there when a key changes it. What this needs is
// freed with the window.
void attach_shortcuts(GtkWindow* window, WebKitWebView* view, GtkBox* box, std::string zoom_file);

}  // namespace quelt::host
