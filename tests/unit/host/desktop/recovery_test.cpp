/*
 * Checks what the shell does once a page crashes or fails to load: whether it reloads, how long
 * retries wait, what the error page says and which address a retry loads. Times are passed in as
 * values, so no test has to wait. The error page is followed from error_page() through
 * error_page_html() and read back from the finished document as JSON. The log line for such events
 * is checked at the end.
 */
#include "host/desktop/recovery.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace quelt::desktop {
namespace {

using namespace std::chrono_literals;

// should_reload() records the crash it is asked about, so each call changes the next answer. Two
// crashes within the window are reloaded and the third is refused.
TEST(Recovery, TheThirdCrashWithinAMinuteIsACrashLoop) {
  CrashCounter crashes;
  const Clock::time_point t0{};
  EXPECT_TRUE(crashes.should_reload(t0));
  EXPECT_TRUE(crashes.should_reload(t0 + 10s));
  EXPECT_FALSE(crashes.should_reload(t0 + 59s));
  // A minute after the first two, crashes are counted afresh.
  CrashCounter spaced;
  EXPECT_TRUE(spaced.should_reload(t0));
  EXPECT_TRUE(spaced.should_reload(t0 + 40s));
  EXPECT_TRUE(spaced.should_reload(t0 + 70s));
  // The window slides with each crash: at 70 s the crash at 0 s has dropped out, but those at 40 s
  // and 70 s are still within a minute of this one, which makes it the third.
  EXPECT_FALSE(spaced.should_reload(t0 + 80s));
  // A shorter window (the test host's) counts the same way within it.
  CrashCounter short_window(3s);
  EXPECT_TRUE(short_window.should_reload(t0));
  EXPECT_TRUE(short_window.should_reload(t0 + 2s));
  EXPECT_TRUE(short_window.should_reload(t0 + 4s));
  // With 3 s, the crash at 0 s no longer counted at 4 s, but those at 2 s and 4 s do at 4.5 s.
  EXPECT_FALSE(short_window.should_reload(t0 + 4500ms));
}

// next() returns the current wait and doubles it for the following call, up to 60 s: after 32
// comes 60 and not 64. reset() goes back to the first wait, 2 s unless another is given.
TEST(Recovery, RetriesWaitLongerEachTimeUpToAMinute) {
  Backoff backoff;
  std::string waits;
  // Joined into one text, a wrong wait is shown within its whole sequence.
  for (int i = 0; i < 8; ++i) waits += std::to_string(backoff.next().count()) + " ";
  EXPECT_EQ(waits, "2 4 8 16 32 60 60 60 ");
  backoff.reset();
  EXPECT_EQ(backoff.next(), 2s);
  Backoff from_one(1s);
  waits.clear();
  for (int i = 0; i < 8; ++i) waits += std::to_string(from_one.next().count()) + " ";
  EXPECT_EQ(waits, "1 2 4 8 16 32 60 60 ");
}

// The data an error page document carries, read back as the page reads it.
nlohmann::json data_of(const std::string& html) {
  // The data runs from this exact opening tag to the first closing tag after it, which is also
  // where a browser would end the element.
  const std::string open = "<script type=\"application/json\" id=\"data\">";
  const std::size_t from = html.find(open) + open.size();
  const std::string text = html.substr(from, html.find("</script>", from) - from);
  // Without any '<', the data can hold neither a closing script tag nor the start of a comment.
  // This is looked at before parsing, because parsing turns the escapes back into the characters.
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  return nlohmann::json::parse(text);
}

TEST(ErrorPage, CarriesOutsideTextUnchangedAndNothingThatEndsItsElement) {
  // Holds what could break out of a script element, a comment, a quoted string or a title, and
  // U+2028, which older JavaScript takes for the end of a line.
  const std::string hostile = "<script>alert(1)</script><!--\"'</title>#%\u2028";
  const std::string url = "https://app.quelt.io/app/plotmark?q=" + hostile;
  const std::string page_template =
      "<title></title><script type=\"application/json\" id=\"data\">@DATA@</script><script>show()</script>";
  const std::string html = error_page_html(
      page_template,
      error_page(LoadFailure::connection_refused, url, hostile, 4, "https://app.quelt.io/app/plotmark?standalone=1"));
  // The template's own ending must follow the data unchanged.
  EXPECT_TRUE(html.ends_with("</script><script>show()</script>"));
  const nlohmann::json data = data_of(html);
  // Equal after parsing means the text was escaped, with nothing cut out of it.
  EXPECT_EQ(data["detail"], hostile);
  EXPECT_EQ(data["host"], "app.quelt.io");
  EXPECT_EQ(data["kind"], "connection-refused");
  EXPECT_EQ(data["title"], "Can't connect to the server");
  EXPECT_EQ(data["button"], "Try again");
  EXPECT_EQ(data["retry"], true);  // offered; what it loads stays with the shell
  // The word occurs only in the retry address, so this shows that the address itself is not in the
  // page; the page learns just that a retry is offered.
  EXPECT_EQ(html.find("standalone"), std::string::npos);
  EXPECT_EQ(data["dir"], "ltr");
  EXPECT_EQ(data["lang"], "en");
  // The address is never sent to the page: what it shows is the host.
  EXPECT_FALSE(data.contains("url"));
}

// The texts are made in advance, one for each second left and one for the moment of the retry: 3
// seconds give four. With 0 there is no countdown, only the button.
TEST(ErrorPage, CountsDownEverySecondUntilTheRetry) {
  const std::vector<std::string> expected = {"Trying again in 3 seconds.", "Trying again in 2 seconds.",
                                             "Trying again in 1 second.", "Trying again…"};
  EXPECT_EQ(error_page(LoadFailure::host_not_found, "https://a.example/", "", 3, "https://a.example/").countdown,
            expected);
  const ErrorPage crashed = error_page(LoadFailure::crashed, "https://a.example/", "", 0, "https://a.example/");
  EXPECT_TRUE(crashed.countdown.empty());
  EXPECT_EQ(crashed.button, "Reload");
}

// Any address but a web one or one of the shell's own pages becomes empty. An error page's address
// is among those dropped, since loading it would not bring back the page that failed.
TEST(ErrorPage, OffersOnlyAWebAddressOrAnOwnPageToRetry) {
  struct Case {
    const char* retry;
    const char* offered;
  } cases[] = {
      {"https://app.quelt.io/app/plotmark", "https://app.quelt.io/app/plotmark"},
      {"quelt://localhost/index.html", "quelt://localhost/index.html"},
      {"javascript:alert(1)", ""},
      {"quelt-error://shell/00", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_page(LoadFailure::other, "https://a.example/", "", 2, c.retry).retry, c.offered) << c.retry;
  }
}

TEST(ErrorPage, ARetryLoadsThePanelPageThatFailedAndAnythingElseTheStartPage) {
  auto made = Origins::make({"https://app.quelt.io"}, "quelt://localhost/", "https://app.quelt.io/app/plotmark",
                            "https://login.idp.example");
  ASSERT_TRUE(made);
  const Origins origins = std::move(made).value();
  const std::string start = "https://app.quelt.io/app/plotmark";
  struct Case {
    const char* failed;
    std::string expected;
  } cases[] = {
      {"https://app.quelt.io/app/plotmark/report?id=7", "https://app.quelt.io/app/plotmark/report?id=7"},
      {"https://login.idp.example/signin", start},  // a sign-in page, not the panel's
      {"https://evil.example/", start},
      {"quelt-error://shell/00", start},
      {"", start},
  };
  for (const Case& c : cases) EXPECT_EQ(retry_target(&origins, c.failed, start), c.expected) << c.failed;
  // Without origins the start page is loaded, even though the failed address shares its origin.
  EXPECT_EQ(retry_target(nullptr, "https://app.quelt.io/x", start), start);
  // The start page's own origin is the panel's too, granted or not.
  EXPECT_EQ(retry_target(&origins, "https://127.0.0.1:8443/app/next", "https://127.0.0.1:8443/app"),
            "https://127.0.0.1:8443/app/next");
  EXPECT_TRUE(is_error_page_url("quelt-error://shell/00"));
  // The whole scheme must match, not just its beginning. The next address is an ordinary page of
  // the shell despite its name.
  EXPECT_FALSE(is_error_page_url("quelt-errors://shell/00"));
  EXPECT_FALSE(is_error_page_url("quelt://localhost/__quelt/error.html"));
}

TEST(Recovery, EveryFailureHasItsOwnWords) {
  const LoadFailure all[] = {LoadFailure::host_not_found, LoadFailure::connection_refused,
                             LoadFailure::network_unreachable, LoadFailure::no_response, LoadFailure::certificate,
                             LoadFailure::crashed, LoadFailure::other};
  // Equal titles collapse in a set, so its size falls short if two failures share one. A new
  // failure must be added to the list above by hand to be covered.
  std::set<std::string> titles;
  for (LoadFailure f : all) titles.insert(describe(f, "app.quelt.io").title);
  EXPECT_EQ(titles.size(), std::size(all));
  EXPECT_NE(describe(LoadFailure::host_not_found, "app.quelt.io").explanation.find("app.quelt.io"), std::string::npos);
  EXPECT_NE(describe(LoadFailure::certificate, "x").explanation.find("cannot be bypassed"), std::string::npos);
  EXPECT_EQ(host_of("not a url"), "");
}

// The time is written in UTC with milliseconds. The line break inside the message becomes a space,
// so one event cannot look like two in the log.
TEST(Recovery, LogLinesAreTimestampedAndStayOneLine) {
  const auto when = std::chrono::system_clock::time_point(1798714372123ms);  // 2026-12-31T10:52:52.123Z
  EXPECT_EQ(event_line(when, "load failed", "https://app.quelt.io/", "Could not connect:\nrefused"),
            "2026-12-31T10:52:52.123Z load failed: https://app.quelt.io/: Could not connect: refused");
}

}  // namespace
}  // namespace quelt::desktop
