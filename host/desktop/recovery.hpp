#pragma once
// Recovering from a failed page: when a crashed web process is reloaded and when it has
// crashed too often, how long to wait before loading the panel again, what the application's
// error page tells the user, and the line each failure leaves in the log.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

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

// The location of the error page for a failure of url: the page's address in the
// application's own pages (page_url) with everything it shows as a JSON fragment. Nothing in
// the fragment is ever inserted as markup; the page sets it as text. retry_in is the seconds
// until the next automatic attempt, 0 when there is none; retry_url is what "Try again" loads.
std::string error_page_location(std::string_view page_url, LoadFailure failure, std::string_view url,
                                std::string_view engine_text, int retry_in, std::string_view retry_url);

// One line for the log: "2026-12-31T10:52:52.123Z load failed: URL: reason". Tabs and line
// breaks in the parts become spaces, so each event stays one line.
std::string event_line(std::chrono::system_clock::time_point when, std::string_view what, std::string_view url,
                     std::string_view reason);

}  // namespace quelt::desktop
