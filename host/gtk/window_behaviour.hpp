#pragma once
// What makes a window of the shell behave like a desktop application's window rather than a
// bare web view: its top-level document stays on the panel's origins, links to other sites
// and programs go to the desktop through xdg-open, new windows open as child windows or in
// the system browser, downloads land safely in the download folder, and the close button
// asks the page first. The decisions are host/desktop/'s; this is the engine glue.

#include "host/desktop/navigation.hpp"
#include "host/gtk/window_controller.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace quelt::host {

// Opens the child windows that pages ask for.
class PopupOpener {
 public:
  virtual ~PopupOpener() = default;
  // A new web view related to the opener's (so window.opener and postMessage work), in a
  // child window of its own that shows when the engine says it is ready, for a page at url;
  // null when none can be made.
  virtual WebKitWebView* open_popup(WindowController& opener, const std::string& url) = 0;
};

struct BehaviourOptions {
  std::shared_ptr<const desktop::Origins> origins;
  PopupOpener* popups = nullptr;  // null: no child windows
  bool is_popup = false;          // a child window: its page may close it with window.close()
};

// Installs the behaviour on a window: its navigation rules, new windows, downloads and closing.
void attach_window_behaviour(WindowController& window, BehaviourOptions options);

// The shell itself is about to load url in view (the panel, the error page, a reload after a
// crash): the load counts as the shell's, not a page's.
void expect_shell_load(WebKitWebView* view, std::string_view url);

// Follows the link to url in view as a click of the user's on it would: another site opens in
// the system browser, a page the window may show loads there.
void follow_link(WebKitWebView* view, const std::string& url);

// Whether the failure of a load of the window's top-level document at url is the window's to
// show: only for a load that would have been let in as its document (the shell's, the user's,
// or a page of the panel's asking), not one a frame of another site started.
bool shows_failure_of(WindowController& window, const std::string& url);

// Installs the download rules on the context, for every web view of it.
void attach_download_rules(WebKitWebContext* context);

// Cancels every download in progress and removes its partial files: when the shell ends.
void end_downloads();

// Asks the window to close as the window manager's close button does: the page's
// beforeunload handler may ask the user to stay.
void request_close(GtkWindow* window);

// For a top-level load that failed before any answer came (no such host, refused, an
// untrusted certificate, no answer in time): another site's page that the user asked for goes
// to the desktop's browser, as it would have at its answer, and the panel stays as it is
// instead of giving way to an error page about a site that is not the panel. Returns whether
// it went there.
bool open_unanswered_elsewhere(WindowController& window, const std::string& url);

}  // namespace quelt::host
