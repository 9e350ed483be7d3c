#pragma once
// A window's way back from a failed page: a crashed web process is reloaded (the error page
// after a crash loop), a panel that cannot be loaded gets the application's error page and
// automatic retries, a load that shows nothing has a progress bar and a time limit, and
// every failure is logged.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quelt::host {

struct RecoveryOptions {
  // What "Try again" and the automatic retries load: the window's own start page.
  std::string retry_url;
  // The error page's address in the application's own pages.
  std::string error_page_url;
  // Runs when the web process ended without the shell asking it to, before the reload.
  std::function<void()> page_lost;
};

// Takes over the failures of view in window. Returns the widget to put where the view would
// go: the view with the progress bar laid over its top edge. What this needs is freed with
// the window.
GtkWidget* attach_recovery(GtkWindow* window, WebKitWebView* view, RecoveryOptions options);

// Writes one event line to standard error with a timestamp, and to the journal when
// standard error is not a terminal.
void log_event(const std::string& what, const std::string& url, const std::string& reason);

}  // namespace quelt::host
