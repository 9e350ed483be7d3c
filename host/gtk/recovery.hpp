#pragma once
// A window's way back from a failed page: a crashed web process is reloaded (with a line
// saying so; the error page after a crash loop), a page that cannot be loaded gets the error
// page and automatic retries, a load has a progress bar and, when its server is slow to
// answer, a notice that it is still loading; every failure is logged. The error page is the
// shell's alone: only the shell loads it, with what it shows held here, and it leaves no
// entry of its own in the history.

#include "host/desktop/recovery.hpp"
#include "host/gtk/window_controller.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quelt::desktop {
class Origins;
}

namespace quelt::host {

struct RecoveryOptions {
  // The window's own start page: what a retry loads after a page off the panel's origins failed.
  std::string retry_url;
  // The panel's origins: a page of theirs that failed is itself retried. None in a window
  // without navigation rules.
  std::shared_ptr<const desktop::Origins> origins;
  desktop::RecoveryLimits limits;
};

// Serves the error page of each window under its own scheme, which no other page can show.
void register_error_pages(WebKitWebContext* context);

// Takes over the failures of the window's view, with a progress bar over the page's top edge.
void attach_recovery(WindowController& window, RecoveryOptions options);

// The top-level document of window has been parsed: the progress bar, which follows that
// document's own load and not its frames', goes.
void top_document_parsed(WindowController& window);

// Logs one event: a line with a timestamp on standard error (desktop::event_line), and the
// event with its URL in the journal when standard error is not a terminal.
void log_event(const std::string& what, const std::string& url, const std::string& reason);

}  // namespace quelt::host
