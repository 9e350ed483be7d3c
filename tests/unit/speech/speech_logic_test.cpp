#include "speech/speech_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelt::speech {
namespace {

TEST(RateValue, FollowsTheRateTable) {
  struct Case {
    std::optional<float> rate;
    const char* value;
  };
  const Case cases[] = {
      {std::nullopt, "0"}, {1.0f, "0"},    {0.05f, "-90"}, {0.1f, "-90"}, {0.0f, "-90"}, {-7.0f, "-90"},
      {0.5f, "-50"},       {1.234f, "23"}, {1.5f, "50"},   {2.0f, "100"}, {3.0f, "100"}, {1e30f, "100"},
      // Exact halves go away from zero.
      {1.125f, "13"}, {0.875f, "-13"},
      // Single precision: computed in double these would give -57 and -53.
      {0.425f, "-58"}, {0.475f, "-52"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rate_value(c.rate), c.value) << "rate " << (c.rate ? std::to_string(*c.rate) : "absent");
  }
}

TEST(PrimaryLanguage, TakesThePartBeforeTheFirstSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"EN-gb", "EN"}, {"de", "de"}, {"", ""},
      {"-x", ""},      {"_x", ""},      {"zh_Hant-TW", "zh"},
  };
  for (auto [lang, primary] : cases) EXPECT_EQ(primary_language(lang), primary) << lang;
}

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(CutText, KeepsTheFirst400ScalarValues) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string mixed = "a\xD8\xA8\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, U+0628, U+20AC, U+1F600
  const Case cases[] = {
      {repeat("x", 500), repeat("x", 400)},
      {repeat("\xD8\xB3", 500), repeat("\xD8\xB3", 400)},  // two bytes each
      {repeat(mixed, 125), repeat(mixed, 100)},           // 500 values of 1 to 4 bytes
      {repeat("x", 399) + "\xF0\x9F\x98\x80" + "y", repeat("x", 399) + "\xF0\x9F\x98\x80"},
      {repeat("x", 400), repeat("x", 400)},
      {"short", "short"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_text(c.text), c.expected) << c.text.size() << " bytes";
}

TEST(CutText, CountsEachBadByteAsOneValueAndStaysInBounds) {
  EXPECT_EQ(cut_text("\xFF\xFE" "abc", 3), "\xFF\xFE" "a");
  EXPECT_EQ(cut_text("\x80\x80\x80", 2), "\x80\x80");
  // A sequence cut off by the end of the input, an overlong form and an encoded surrogate.
  EXPECT_EQ(cut_text("ab\xF0\x9F\x98", 10), "ab\xF0\x9F\x98");
  EXPECT_EQ(cut_text("\xF0\x9F\x98", 1), "\xF0");
  EXPECT_EQ(cut_text("\xC0\xAF" "z", 2), "\xC0\xAF");
  EXPECT_EQ(cut_text("\xED\xA0\x80", 1), "\xED");
}

TEST(IsBlank, UsesTheUnicodeWhiteSpaceProperty) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look like space or are invisible, but lack White_Space.
  const char32_t not_white[] = {0x00, 0x1C, 0x1F, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x180E, 'a', 0x3001};
  for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  const std::pair<std::string, bool> texts[] = {
      {"", true},
      {"   ", true},
      {" \t\r\n", true},
      {"\xE3\x80\x80\xC2\x85\xC2\xA0\xE2\x80\xA8", true},  // U+3000 U+0085 U+00A0 U+2028
      {" \xE2\x80\x8B ", false},                           // U+200B
      {"\xEF\xBB\xBF", false},                             // U+FEFF
      {"  a  ", false},
      {std::string(" \0 ", 3), false},
      {" \xC2", false},  // a lone lead byte is not white space
      {"\xA0", false},   // nor is the raw second byte of U+00A0
  };
  for (const auto& [text, blank] : texts) EXPECT_EQ(is_blank(text), blank) << text.size() << " bytes";
}

TEST(SpdSayArguments, EndsOptionsBeforeTheText) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<float> rate;
    std::optional<std::string> lang;
    std::string text;
    V expected;
  };
  const Case cases[] = {
      {1.0f, "fa-IR", "hello", V{"-r", "0", "-l", "fa", "-w", "--", "hello"}},
      {std::nullopt, std::nullopt, "hello", V{"-r", "0", "-w", "--", "hello"}},
      {0.5f, "en_US", "  two  ", V{"-r", "-50", "-l", "en", "-w", "--", "  two  "}},
      {2.5f, "", "x", V{"-r", "100", "-l", "", "-w", "--", "x"}},
      {0.05f, "-x", "-C", V{"-r", "-90", "-l", "", "-w", "--", "-C"}},
      {1.0f, std::nullopt, "--help", V{"-r", "0", "-w", "--", "--help"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spd_say_arguments(c.rate, c.lang, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quelt::speech
