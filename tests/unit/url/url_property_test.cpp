// Property tests over seeded random byte strings: parsing never crashes, and the href of any
// parsed URL parses again to the same href (the serializer's output is a fixed point).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "url/url.hpp"

namespace {

// Bytes that steer the state machine are drawn far more often than others, so that random
// inputs reach schemes, authorities, hosts, ports, dot segments and drive letters.
std::string random_input(std::mt19937& rng) {
  static const std::string pieces[] = {
      "http:", "https:", "file:", "ws:", "sc:", "mailto:", "blob:", "//", "/", "\\", "?", "#", "@", ":",
      "[", "]", "::", "%", "%2e", "%2E", ".", "..", "C:", "c|", "localhost", "0x", "1.2.3.4", "255",
      "xn--", "ü", "\xe2\x98\x83", "a", "Z", "-", "+", "0", "9", " ", "\t", "\n", "\x01", "\x7f",
      "\xff", "\xc3", "\xed\xa0\x80", "'", "\"", "<", "^", "|", "{", "%41", "%00", "\xef\xbc\x8e",
  };
  std::uniform_int_distribution<int> len_dist(0, 24);
  std::uniform_int_distribution<std::size_t> piece_dist(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> byte_dist(0, 255);
  std::uniform_int_distribution<int> coin(0, 4);
  std::string s;
  int n = len_dist(rng);
  for (int i = 0; i < n; ++i) {
    if (coin(rng) == 0) {
      s += static_cast<char>(byte_dist(rng));
    } else {
      s += pieces[piece_dist(rng)];
    }
  }
  return s;
}

void expect_round_trip(const quelt::url::Url& url, const std::string& input) {
  const std::string href = url.href();
  auto again = quelt::url::parse(href);
  ASSERT_TRUE(again.has_value()) << "href does not parse: " << href << " (input: " << testing::PrintToString(input) << ")";
  EXPECT_EQ(again->href(), href) << "input: " << testing::PrintToString(input);
  // The getters must hold together with the href they came from.
  EXPECT_EQ(again->pathname(), url.pathname());
  EXPECT_EQ(again->host(), url.host());
}

TEST(UrlProperty, RandomAbsoluteInputsRoundTrip) {
  std::mt19937 rng(20240611);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input = random_input(rng);
    auto url = quelt::url::parse(input);
    if (!url) continue;
    ++parsed;
    expect_round_trip(*url, input);
    if (HasFailure()) return;
  }
  // The generator must actually reach the parser's success paths.
  EXPECT_GT(parsed, 1000);
}

TEST(UrlProperty, RandomRelativeInputsRoundTrip) {
  std::mt19937 rng(77);
  const char* bases[] = {"http://user:pw@example.com:8080/a/b/c?q#f", "file:///C:/dir/file", "sc://h/p/q",
                         "sc:/p/q", "data:text/plain,x", "file://host/share/x"};
  int parsed = 0;
  for (const char* base_text : bases) {
    auto base = quelt::url::parse(base_text);
    ASSERT_TRUE(base.has_value()) << base_text;
    for (int i = 0; i < 5000; ++i) {
      std::string input = random_input(rng);
      auto url = quelt::url::parse(input, *base);
      if (!url) continue;
      ++parsed;
      expect_round_trip(*url, input);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(parsed, 5000);
}

TEST(UrlProperty, ArbitraryBytesNeverCrash) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> len_dist(0, 40);
  std::uniform_int_distribution<int> byte_dist(0, 255);
  auto base = quelt::url::parse("https://example.org/x/y");
  ASSERT_TRUE(base.has_value());
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = len_dist(rng); n > 0; --n) s += static_cast<char>(byte_dist(rng));
    auto a = quelt::url::parse("http://" + s);
    if (a) expect_round_trip(*a, "http://" + s);
    auto b = quelt::url::parse(s, *base);
    if (b) expect_round_trip(*b, s);
    if (HasFailure()) return;
  }
}

}  // namespace
