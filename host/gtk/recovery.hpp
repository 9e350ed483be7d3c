#pragma once
// A window's way back from a failed page: a crashed web process is reloaded (the error page
// after a crash loop), a panel that cannot be loaded gets the application's error page and
// automatic retries, a load that shows nothing has a progress bar and a time limit, and
// every failure is logged.

#include "host/desktop/recovery.hpp"
#include "host/gtk/window_controller.hpp"

#include <string>

namespace quelt::host {

struct RecoveryOptions {
  // What "Try again" and the automatic retries load: the window's own start page.
  std::string retry_url;
  // The error page's address in the application's own pages.
  std::string error_page_url;
  desktop::RecoveryLimits limits;
};

// Takes over the failures of the window's view, with a progress bar over the page's top edge.
void attach_recovery(WindowController& window, RecoveryOptions options);

// The top-level document of window has been parsed: the progress bar, which follows that
// document's own load and not its frames', goes.
void top_document_parsed(WindowController& window);

// Logs one event: a line with a timestamp on standard error (desktop::event_line), and the
// event with its URL in the journal when standard error is not a terminal.
void log_event(const std::string& what, const std::string& url, const std::string& reason);

}  // namespace quelt::host
