#include "update/base64.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quelt::update {
namespace {

using testing::encode_base64;

// The decoding rules written as plainly as possible, one byte at a time.
std::optional<std::string> reference_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') break;
    std::size_t v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits));
    }
  }
  return out;
}

TEST(Base64, DecodesChunksByTheRules) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUI", "AB"},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},
      {"QQ==QUJD", "A"},
      {"QQ=!not looked at\xff", "A"},
      {"QU JD\n", "ABC"},
      {"\tQ\rU\nJ D", "ABC"},
      {"", ""},
      {"  \n", ""},
      {"=", ""},
      {"QUJD!", std::nullopt},
      {"QUJDQUJDQUJDQUJDQUJD!", std::nullopt},
      {"-", std::nullopt},
      {"_", std::nullopt},
      {"QU\x80JD", std::nullopt},
      {"QUJD\xff", std::nullopt},
      {std::string("QU\0JD", 5), std::nullopt},
      {"QUJD\v", std::nullopt},
      {"QUJDQUJDQUJDQUJDQUJDQUJD", "ABCABCABCABCABCABC"},
      {"QUJDQUJDQUJD QUJDQUJDQUJD", "ABCABCABCABCABCABC"},
      {"QUJDQUJDQUJDQUJDQ UJDQUJD", "ABCABCABCABCABCABC"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(r.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->view(), *c.bytes) << c.text;
    EXPECT_EQ(r->capacity(), 3 * (c.text.size() / 4) + 3) << c.text;
  }
}

TEST(Base64, RandomRoundTripsWithWhiteSpace) {
  std::mt19937 rng(20240611);
  const char blanks[] = {' ', '\t', '\n', '\r'};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 300, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::string text = encode_base64(bytes);
    if (round % 2 == 1) {
      std::string spaced;
      for (char c : text) {
        while (rng() % 7 == 0) spaced.push_back(blanks[rng() % 4]);
        spaced.push_back(c);
      }
      text = spaced;
    }
    if (round % 3 == 2) {
      while (!text.empty() && text.back() == '=') text.pop_back();  // padding is optional
    }
    auto r = decode_base64(text);
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_EQ(r->view(), bytes) << text;
  }
}

TEST(Base64, AgreesWithTheByteWiseRulesOnArbitraryText) {
  // Mostly symbols, so long runs take the grouped path, mixed with every kind of special byte.
  std::mt19937 rng(77);
  const std::string specials = std::string(" \t\n\r=-_!\xff\x80", 11) + std::string(1, '\0');
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 80, '\0');
    unsigned special_rate = 1 + rng() % 60;
    for (char& c : text) c = rng() % special_rate == 0 ? specials[rng() % specials.size()] : symbols[rng() % 64];
    auto expected = reference_decode(text);
    auto got = decode_base64(text);
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      ASSERT_EQ(got->view(), *expected) << text;
    }
  }
}

TEST(Base64, LineBrokenTextAgreesWithTheByteWiseRules) {
  // Regular line breaks between whole groups (LF, CRLF, runs of blanks), lines cut inside a
  // group, and a bad byte or end mark right after a break.
  std::mt19937 rng(4096);
  const char* breaks[] = {"\n", "\r\n", "\n\n", " \t\r\n", "\r"};
  const char* tails[] = {"", "=", "==", "!", "\n=", "\nQ", "\nQU", "\nQUJ", "\n-QUJD"};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 400, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::string flat = encode_base64(bytes);
    std::size_t width = round % 4 == 0 ? 1 + rng() % 90 : 4 * (1 + rng() % 20);
    const char* brk = breaks[rng() % 5];
    std::string text;
    for (std::size_t i = 0; i < flat.size(); i += width) text += flat.substr(i, width) + brk;
    text += tails[rng() % 9];
    auto expected = reference_decode(text);
    auto got = decode_base64(text);
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      ASSERT_EQ(got->view(), *expected) << text;
    }
  }
}

}  // namespace
}  // namespace quelt::update
