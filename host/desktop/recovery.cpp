#include "host/desktop/recovery.hpp"

#include "i18n/i18n.hpp"
#include "url/percent.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quelt::desktop {

bool CrashCounter::should_reload(Clock::time_point now) {
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  return static_cast<int>(recent_.size()) < kLimit;
}

std::chrono::seconds Backoff::next() {
  constexpr std::chrono::seconds kMost{60};
  wait_ = wait_.count() == 0 ? std::min(first_, kMost) : std::min(wait_ * 2, kMost);
  return wait_;
}

ErrorPageText describe(LoadFailure failure, std::string_view host) {
  // TRANSLATORS: stands for the server's name where the failed address had none.
  const std::string name = host.empty() ? std::string(_("the server")) : std::string(host);
  const auto with_host = [&name](const char* text) { return i18n::fill(text, {{"host", name}}); };
  switch (failure) {
    case LoadFailure::host_not_found:
      return {_("Server not found"),
              with_host(_("The address {host} could not be found. Check that this computer is connected to the "
                          "internet."))};
    case LoadFailure::connection_refused:
      return {_("Can't connect to the server"),
              with_host(_("{host} refused the connection. The service may be down for a moment, or a firewall may "
                          "block it."))};
    case LoadFailure::network_unreachable:
      return {_("No network"), _("The network could not be reached. Check that this computer is connected to the internet.")};
    case LoadFailure::no_response:
      return {_("The server is not answering"), with_host(_("{host} accepted the connection but did not answer in time."))};
    case LoadFailure::certificate:
      return {_("Connection not secure"),
              with_host(_("The security certificate of {host} is not trusted, so the panel was not loaded and nothing "
                          "was sent to it. Someone may be trying to intercept the connection, or the server is "
                          "misconfigured. This cannot be bypassed; if it persists, tell your administrator or the "
                          "service's support."))};
    case LoadFailure::crashed:
      return {_("The panel stopped working"), _("The panel closed unexpectedly several times in a row.")};
    case LoadFailure::other:
      break;
  }
  return {_("Can't open the panel"), with_host(_("The panel at {host} could not be loaded."))};
}

std::string host_of(std::string_view url) {
  std::optional<url::Url> parsed = url::parse(url);
  return parsed ? parsed->hostname() : std::string();
}

namespace {

const char* failure_name(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::host_not_found: return "host-not-found";
    case LoadFailure::connection_refused: return "connection-refused";
    case LoadFailure::network_unreachable: return "network-unreachable";
    case LoadFailure::no_response: return "no-response";
    case LoadFailure::certificate: return "certificate";
    case LoadFailure::crashed: return "crashed";
    case LoadFailure::other: break;
  }
  return "other";
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return out;
}

}  // namespace

std::string error_page_location(std::string_view page_url, LoadFailure failure, std::string_view url,
                                std::string_view engine_text, int retry_in, std::string_view retry_url) {
  const std::string host = host_of(url);
  ErrorPageText text = describe(failure, host);
  nlohmann::json data = {
      {"kind", failure_name(failure)}, {"title", text.title},   {"explanation", text.explanation},
      {"host", host},                  {"url", std::string(url)}, {"detail", std::string(engine_text)},
      {"retryIn", retry_in},           {"retry", std::string(retry_url)},
  };
  return std::string(page_url) + "#" +
         url::percent_encode(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), url::kAllButUnreservedSet);
}

std::string event_line(std::chrono::system_clock::time_point when, std::string_view what, std::string_view url,
                     std::string_view reason) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(when);
  const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[96];  // room for any int in every field, so the compiler can see nothing is cut
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return std::string(stamp) + " " + one_line(what) + ": " + one_line(url) + ": " + one_line(reason);
}

}  // namespace quelt::desktop
