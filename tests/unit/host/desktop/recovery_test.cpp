#include "host/desktop/recovery.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace quelt::desktop {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_FALSE(spaced.should_reload(t0 + 80s));
  // A shorter window (the test host's) counts the same way within it.
  CrashCounter short_window(3s);
  EXPECT_TRUE(short_window.should_reload(t0));
  EXPECT_TRUE(short_window.should_reload(t0 + 2s));
  EXPECT_TRUE(short_window.should_reload(t0 + 4s));
  EXPECT_FALSE(short_window.should_reload(t0 + 4500ms));
}

TEST(Recovery, RetriesWaitLongerEachTimeUpToAMinute) {
  Backoff backoff;
  std::string waits;
  for (int i = 0; i < 8; ++i) waits += std::to_string(backoff.next().count()) + " ";
  EXPECT_EQ(waits, "2 4 8 16 32 60 60 60 ");
  backoff.reset();
  EXPECT_EQ(backoff.next(), 2s);
  Backoff from_one(1s);
  waits.clear();
  for (int i = 0; i < 8; ++i) waits += std::to_string(from_one.next().count()) + " ";
  EXPECT_EQ(waits, "1 2 4 8 16 32 60 60 ");
}

// The fragment of an error page location, decoded back into its JSON.
nlohmann::json fragment_of(const std::string& location) {
  std::string encoded = location.substr(location.find('#') + 1), text;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      text.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      text.push_back(encoded[i]);
    }
  }
  return nlohmann::json::parse(text);
}

TEST(Recovery, ErrorPageCarriesOutsideTextUnchangedAndOnlyEncoded) {
  const std::string hostile = "<script>alert(1)</script>\"'</title>#%";
  const std::string url = "https://app.quelt.io/app/plotmark?q=" + hostile;
  const std::string location = error_page_location("quelt://localhost/__quelt/error.html",
                                                    LoadFailure::connection_refused, url, hostile, 4,
                                                    "https://app.quelt.io/app/plotmark?standalone=1");
  EXPECT_EQ(location.rfind("quelt://localhost/__quelt/error.html#", 0), 0u);
  EXPECT_EQ(location.find_first_of("<>\"' ", location.find('#')), std::string::npos);
  const nlohmann::json data = fragment_of(location);
  EXPECT_EQ(data["url"], url);
  EXPECT_EQ(data["detail"], hostile);
  EXPECT_EQ(data["host"], "app.quelt.io");
  EXPECT_EQ(data["kind"], "connection-refused");
  EXPECT_EQ(data["title"], "Can't connect to the server");
  EXPECT_EQ(data["retryIn"], 4);
  EXPECT_EQ(data["retry"], "https://app.quelt.io/app/plotmark?standalone=1");
}

TEST(Recovery, EveryFailureHasItsOwnWords) {
  const LoadFailure all[] = {LoadFailure::host_not_found, LoadFailure::connection_refused,
                             LoadFailure::network_unreachable, LoadFailure::no_response, LoadFailure::certificate,
                             LoadFailure::crashed, LoadFailure::other};
  std::set<std::string> titles;
  for (LoadFailure f : all) titles.insert(describe(f, "app.quelt.io").title);
  EXPECT_EQ(titles.size(), std::size(all));
  EXPECT_NE(describe(LoadFailure::host_not_found, "app.quelt.io").explanation.find("app.quelt.io"), std::string::npos);
  EXPECT_NE(describe(LoadFailure::certificate, "x").explanation.find("cannot be bypassed"), std::string::npos);
  EXPECT_EQ(host_of("not a url"), "");
}

TEST(Recovery, LogLinesAreTimestampedAndStayOneLine) {
  const auto when = std::chrono::system_clock::time_point(1798714372123ms);  // 2026-12-31T10:52:52.123Z
  EXPECT_EQ(event_line(when, "load failed", "https://app.quelt.io/", "Could not connect:\nrefused"),
            "2026-12-31T10:52:52.123Z load failed: https://app.quelt.io/: Could not connect: refused");
}

}  // namespace
}  // namespace quelt::desktop
