#pragma once
// What makes a window of the shell behave like a desktop application's window rather than a
// bare web view: its top-level document stays on the panel's origins, links to other sites
// and programs go to the desktop through xdg-open, new windows open as child windows or in
// the system browser, downloads land safely in the download folder, permission requests
// follow the application's policy (host/gtk/permissions.hpp), files dropped from other
// programs reach the page's drop zones (host/gtk/drops.hpp), and the close button asks the
// page first. The decisions are host/desktop/'s; this is the engine glue.

#include "host/desktop/navigation.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace quelt::host {

// Opens the child windows that pages ask for.
class PopupOpener {
 public:
  virtual ~PopupOpener() = default;
  // A new web view related to opener (so window.opener and postMessage work), in a child
  // window of its own that shows when the engine says it is ready; null when none can be made.
  virtual WebKitWebView* open_popup(WebKitWebView* opener) = 0;
};

struct BehaviourOptions {
  std::shared_ptr<const desktop::Origins> origins;
  PopupOpener* popups = nullptr;  // null: no child windows
  bool is_popup = false;          // a child window: its page may close it with window.close()
};

// Installs the behaviour on a window's web view; box is the window's child, where notices go.
void attach_window_behaviour(GtkWindow* window, GtkBox* box, WebKitWebView* view, BehaviourOptions options);

// Installs the download rules on the context, for every web view of it.
void attach_download_rules(WebKitWebContext* context);

// Asks the window to close as the window manager's close button does: the page's
// beforeunload handler may ask the user to stay.
void request_close(GtkWindow* window);

}  // namespace quelt::host
