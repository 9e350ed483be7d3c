#include "update/base64.hpp"

#include "support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Every decoder this machine runs, each held to the same rules.
std::vector<Base64Decoder> decoders() {
  std::vector<Base64Decoder> all{Base64Decoder::portable};
  if (base64_decoder_available(Base64Decoder::avx2)) all.push_back(Base64Decoder::avx2);
  return all;
}

const char* name(Base64Decoder d) { return d == Base64Decoder::avx2 ? "avx2" : "portable"; }

// The text for a failure message, cut short when long.
std::string shown(const std::string& text) {
  if (text.size() <= 400) return ::testing::PrintToString(text);
  return ::testing::PrintToString(text.substr(0, 400)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Checks every decoder against the byte-wise rules, and the buffer size, on one text.
void expect_as_reference(const std::string& text) {
  const auto expected = reference_decode(text);
  for (Base64Decoder d : decoders()) {
    auto got = decode_base64_with(d, text);
    ASSERT_EQ(got.has_value(), expected.has_value()) << name(d) << " on " << shown(text);
    if (!got) continue;
    ASSERT_EQ(got->view(), *expected) << name(d) << " on " << shown(text);
    ASSERT_EQ(got->capacity(), 3 * (text.size() / 4) + 3) << name(d);
  }
}

const std::string kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string random_symbols(std::mt19937& rng, std::size_t n) {
  std::string text(n, '\0');
  for (char& c : text) c = kSymbols[rng() % 64];
  return text;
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
  for (Base64Decoder d : decoders()) {
    for (const auto& c : cases) {
      auto r = decode_base64_with(d, c.text);
      if (!c.bytes) {
        EXPECT_FALSE(r.has_value()) << name(d) << " on " << c.text;
        continue;
      }
      ASSERT_TRUE(r.has_value()) << name(d) << " on " << c.text;
      EXPECT_EQ(r->view(), *c.bytes) << name(d) << " on " << c.text;
      EXPECT_EQ(r->capacity(), 3 * (c.text.size() / 4) + 3) << c.text;
    }
  }
}

TEST(Base64, EveryByteAtEveryPlaceOfTheBlocks) {
  // One byte of each of the 256 values in each place of a text long enough for the wide
  // decoder's blocks, so its tables are checked for every byte in every lane.
  std::mt19937 rng(256);
  const std::string base = random_symbols(rng, 100);
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string text = base;
      text[at] = static_cast<char>(b);
      expect_as_reference(text);
    }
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
    for (Base64Decoder d : decoders()) {
      auto r = decode_base64_with(d, text);
      ASSERT_TRUE(r.has_value()) << name(d) << " on " << text;
      ASSERT_EQ(r->view(), bytes) << name(d) << " on " << text;
    }
  }
}

TEST(Base64, AgreesWithTheByteWiseRulesOnArbitraryText) {
  // Mostly symbols, so long runs take the grouped path, mixed with every kind of special byte.
  std::mt19937 rng(77);
  const std::string specials = std::string(" \t\n\r=-_!\xff\x80", 11) + std::string(1, '\0');
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 200, '\0');
    unsigned special_rate = 1 + rng() % 60;
    for (char& c : text) c = rng() % special_rate == 0 ? specials[rng() % specials.size()] : kSymbols[rng() % 64];
    expect_as_reference(text);
    if (HasFatalFailure()) return;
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
    expect_as_reference(text);
    if (HasFatalFailure()) return;
  }
}

// A text of the given length: symbols, with one kind of disturbance chosen by mode.
std::string disturbed_text(std::mt19937& rng, std::size_t length, int mode) {
  static const std::string blanks = " \t\n\r";
  static const std::string bad = std::string("-_!.:@[`{\x7f\x80\xff\v", 13) + std::string(1, '\0');
  std::string text = random_symbols(rng, length);
  auto place = [&] { return rng() % length; };
  switch (mode) {
    case 0:  // plain
      break;
    case 1:  // white space sprinkled anywhere, sometimes in runs
      for (char& c : text) {
        if (rng() % 9 == 0) c = blanks[rng() % 4];
      }
      break;
    case 2:  // an end mark somewhere, with anything after it
      if (length) text[place()] = '=';
      if (length && rng() % 2) text[place()] = bad[rng() % bad.size()];
      break;
    case 3:  // a bad byte somewhere, maybe after white space
      if (length) text[place()] = bad[rng() % bad.size()];
      if (length && rng() % 2) text[place()] = blanks[rng() % 4];
      break;
    default: {  // lines of 64 or 76 symbols, LF or CRLF, and sometimes one odd event
      const std::size_t width = rng() % 2 ? 64 : 76;
      const std::string brk = rng() % 2 ? "\n" : "\r\n";
      std::string lined;
      for (std::size_t i = 0; i < text.size(); i += width) lined += text.substr(i, width) + brk;
      lined.resize(length);
      if (length && rng() % 3 == 0) {
        const std::string odd = blanks + bad + "=";
        lined[place()] = odd[rng() % odd.size()];
      }
      text = lined;
    }
  }
  return text;
}

TEST(Base64, EveryLengthWithEveryDisturbanceAgreesWithTheByteWiseRules) {
  std::mt19937 rng(31337);
  for (std::size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 30; ++round) {
      expect_as_reference(disturbed_text(rng, length, round % 5));
      if (HasFatalFailure()) return;
    }
  }
  for (int round = 0; round < 40; ++round) {
    const std::size_t length = 1000 + rng() % 200000;
    expect_as_reference(disturbed_text(rng, length, round % 5));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quelt::update
