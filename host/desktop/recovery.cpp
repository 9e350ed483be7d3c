/*
 * Works out what follows a failed page: whether to reload, how long to wait, what the error page
 * says, which address a retry loads and what the log records. error_page() gathers the words from
 * describe(), the checked retry address and the countdown texts into an ErrorPage;
 * error_page_json() turns that into script-safe data and error_page_html() sets it into the
 * template. CrashCounter and Backoff hold state from one failure to the next, while the free
 * functions keep nothing between calls.
 */
#include "host/desktop/recovery.hpp"

#include "call/origin.hpp"
#include "config/schemes.hpp"
#include "i18n/i18n.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quelt::desktop {

// The crash is recorded before counting, so it counts itself. With a window of 60 s, crashes at 0,
// 20 and 50 s make three and the last returns false; had the third come at 60 s, the first would
// be exactly 60 s old and dropped, leaving two and a reload. Only the front of the queue is
// checked for age, so calls must come with times that do not go backwards.
bool CrashCounter::should_reload(Clock::time_point now) {
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  return static_cast<int>(recent_.size()) < kLimit;
}

std::chrono::seconds Backoff::next() {
  constexpr std::chrono::seconds kMost{60};
  // A wait of zero means that none was given since the start or the last reset(), so first_ is
  // used. From 2 s the waits run 2, 4, 8, 16, 32, then 60, as 64 is over the limit, and stay
  // there. A longer first_ is cut to 60 s too.
  wait_ = wait_.count() == 0 ? std::min(first_, kMost) : std::min(wait_ * 2, kMost);
  return wait_;
}

ErrorPageText describe(LoadFailure failure, std::string_view host) {
  // TRANSLATORS: stands for the server's name where the failed address had none.
  const std::string name = host.empty() ? std::string(_("the server")) : std::string(host);
  // The host is filled in after translation, so the text looked up in the catalogue is the same
  // for every server.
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
    // Leaves the switch for the general text at the end. Without a default label the compiler can
    // warn when a new LoadFailure has no case.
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

// Fixed words for the "kind" field of the page's data, not translated, so they are the same in
// every language.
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
  // One space for each character keeps the length: a "\r\n" becomes two spaces.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return out;
}

}  // namespace

// The colon is checked as well, so a longer scheme that merely begins with the same letters does
// not match. The size test comes first and keeps the index within url.
bool is_error_page_url(std::string_view url) {
  return url.size() > config::kErrorPageScheme.size() && url.starts_with(config::kErrorPageScheme) &&
         url[config::kErrorPageScheme.size()] == ':';
}

ErrorPage error_page(LoadFailure failure, std::string_view url, std::string_view engine_text, int retry_in,
                     std::string_view retry_url) {
  ErrorPage page;
  page.failure = failure;
  page.url = std::string(url);
  page.host = host_of(url);
  ErrorPageText text = describe(failure, page.host);
  page.title = std::move(text.title);
  page.explanation = std::move(text.explanation);
  page.detail = std::string(engine_text);
  // Only a web address, or one of the application's own pages, is ever offered.
  const std::optional<url::Url> target = url::parse(retry_url);
  const bool loadable =
      target && (target->scheme() == "https" || target->scheme() == "http" || target->scheme() == "quelt");
  // The address as parsed, not the text passed in. One that does not parse, or has another scheme,
  // leaves retry empty, and error_page_json() then tells the page that there is no retry.
  page.retry = loadable ? target->href() : std::string();
  page.button = failure == LoadFailure::crashed ? _("Reload") : _("Try again");
  // Entry i is the text after i seconds. A retry_in of 2 gives "in 2 seconds", "in 1 second" and
  // then the closing line below, three entries; 0 gives none.
  for (int left = retry_in; left > 0; --left) {
    page.countdown.push_back(i18n::fill(
        ngettext("Trying again in {n} second.", "Trying again in {n} seconds.", static_cast<unsigned long>(left)),
        {{"n", i18n::number(left)}}));
  }
  if (retry_in > 0) page.countdown.push_back(_("Trying again…"));
  // TRANSLATORS: the language code of this translation ("de", "fa"), for the pages the shell
  // shows.
  page.lang = _("en");
  page.right_to_left = i18n::right_to_left();
  return page;
}

std::string error_page_json(const ErrorPage& page) {
  const nlohmann::json data = {
      {"kind", failure_name(page.failure)},
      {"title", page.title},
      {"explanation", page.explanation},
      {"host", page.host},
      {"detail", page.detail},
      {"button", page.button},
      {"retry", !page.retry.empty()},  // whether the page offers one; the shell holds its target
      {"countdown", page.countdown},
      {"lang", page.lang},
      {"dir", page.right_to_left ? "rtl" : "ltr"},
  };
  // The engine's text may hold bytes that are not UTF-8. By default dump() throws on them; with
  // replace they become U+FFFD and the error page can still be shown.
  const std::string text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // "<" only ever stands inside a JSON string here, where \u003c means the same: so no
  // "</script>" or "<!--" of an outside text can end the element it is written in.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string error_page_html(std::string_view page_template, const ErrorPage& page) {
  constexpr std::string_view kMarker = "@DATA@";
  // Only the first marker is replaced, and the inserted data is not searched, so "@DATA@" inside a
  // failure's text stays as it is. A template without the marker is returned unchanged.
  const std::size_t at = page_template.find(kMarker);
  if (at == std::string_view::npos) return std::string(page_template);
  std::string html(page_template.substr(0, at));
  html += error_page_json(page);
  html += page_template.substr(at + kMarker.size());
  return html;
}

std::string retry_target(const Origins* origins, std::string_view url, std::string_view start_url) {
  // Without a permission table the retry goes to start_url, whatever url is. The error page's own
  // address is ruled out, or a retry would load the error page again.
  if (origins != nullptr && !url.empty() && !is_error_page_url(url) &&
      (origins->is_panel(url) || host::same_origin(url, start_url))) {
    return std::string(url);
  }
  return std::string(start_url);
}

std::string event_line(std::chrono::system_clock::time_point when, std::string_view what, std::string_view url,
                     std::string_view reason) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(when);
  // The part of the time below a full second: 1500 ms since the epoch give 1 in seconds and 500
  // here.
  const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // UTC, as the "Z" at the end of the stamp promises, written to a local tm instead of the buffer
  // that gmtime() shares.
  gmtime_r(&seconds, &utc);
  char stamp[96];  // room for any int in every field, so the compiler can see nothing is cut
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 are printed as 2026-12.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return std::string(stamp) + " " + one_line(what) + ": " + one_line(url) + ": " + one_line(reason);
}

}  // namespace quelt::desktop
