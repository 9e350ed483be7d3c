#pragma once
// Recovering from a failed page: when a crashed web process is reloaded and when it has
// crashed too often, how long to wait before loading the panel again, what the application's
// error page tells the user, and the line each failure leaves in the log.

#include "host/desktop/navigation.hpp"

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::desktop {

using Clock = std::chrono::steady_clock;

// The limits a window's recovery works within. The program keeps these defaults; the test
// host shortens them, so that no test has to wait one out.
struct RecoveryLimits {
  // How long the first response of a load may take before the load counts as failed.
  std::chrono::seconds first_response{30};
  // The wait before the first automatic retry; each next wait is twice the one before, up to
  // a minute.
  std::chrono::seconds first_retry{2};
  // Three crashes of the web process within this time are a crash loop.
  std::chrono::seconds crash_window{60};
};

// Counts the web process's ends. A crash reloads the page, unless it is the third within the
// window (a minute): then the page is in a crash loop and the window shows the error page
// instead.
class CrashCounter {
 public:
  static constexpr int kLimit = 3;

  explicit CrashCounter(std::chrono::seconds window = RecoveryLimits{}.crash_window) : window_(window) {}

  // Records a crash at now; true when the page should be reloaded.
  bool should_reload(Clock::time_point now);

 private:
  std::chrono::seconds window_;
  std::deque<Clock::time_point> recent_;
};

// The waits between automatic retries of a panel that could not be loaded: 2, 4, 8, ... 60 s
// from the default first wait.
class Backoff {
 public:
  explicit Backoff(std::chrono::seconds first = RecoveryLimits{}.first_retry) : first_(first) {}

  std::chrono::seconds next();
  void reset() { wait_ = std::chrono::seconds(0); }

 private:
  std::chrono::seconds first_;
  std::chrono::seconds wait_{0};
};

// Why the top-level document could not be shown.
enum class LoadFailure {
  host_not_found,
  connection_refused,
  network_unreachable,
  no_response,  // connected, but no answer in time
  certificate,  // the server's TLS certificate is not trusted
  crashed,      // the web process ended again and again
  other,
};

struct ErrorPageText {
  std::string title;
  std::string explanation;
};

// What the error page says about failure at host, in words a user understands.
ErrorPageText describe(LoadFailure failure, std::string_view host);

// The host name of url, for the error page; "" when url has none.
std::string host_of(std::string_view url);

// Whether url is an address of the error page.
bool is_error_page_url(std::string_view url);

// Everything the error page shows about one failure, each text in the user's language. The
// shell holds it; the page never reads any of it from its address.
struct ErrorPage {
  LoadFailure failure = LoadFailure::other;
  std::string url;          // the address that failed
  std::string title, explanation, host, detail;
  std::string button;       // "Try again", or "Reload" after a crash loop
  std::string retry;        // what the button loads; "" for none
  // The line under the text second by second until the automatic retry: [0] now, [1] a
  // second later, ...; the last one stays. Empty when there is no automatic retry.
  std::vector<std::string> countdown;
  std::string lang;         // the language of the texts, for the page's lang attribute
  bool right_to_left = false;
};

// The error page for a failure of url with engine_text, the engine's own words. retry_in is the
// seconds until the next automatic attempt, 0 for none; retry_url is what "Try again" loads.
ErrorPage error_page(LoadFailure failure, std::string_view url, std::string_view engine_text, int retry_in,
                     std::string_view retry_url);

// The page's data as JSON text that is safe inside a script element: no "<" in it at all.
std::string error_page_json(const ErrorPage& page);

// The error page's document: page_template with its "@DATA@" replaced by error_page_json.
std::string error_page_html(std::string_view page_template, const ErrorPage& page);

// What a retry loads after url failed: url itself when it is on the panel's origins (those the
// permission table grants, or start_url's), else start_url, the window's start page.
std::string retry_target(const Origins* origins, std::string_view url, std::string_view start_url);

// One line for the log: "2026-12-31T10:52:52.123Z load failed: URL: reason". Tabs and line
// breaks in the parts become spaces, so each event stays one line.
std::string event_line(std::chrono::system_clock::time_point when, std::string_view what, std::string_view url,
                     std::string_view reason);

}  // namespace quelt::desktop
