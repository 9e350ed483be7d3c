#include "common/utf8.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

using Json = nlohmann::json;

// is_valid_utf8 against the JSON reader's own judgement of the same bytes in a string, with
// ASCII before them of every length that puts them in each lane of the fast passes.
TEST(Utf8, AgreesWithTheJsonReader) {
  std::vector<std::string> seqs;
  const unsigned char interesting[] = {0x00 + 'a', 0x7f, 0x80, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec,
                                       0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff, 0x9f, 0xa0, 0x8f, 0x90};
  for (unsigned char a : interesting) {
    seqs.push_back(std::string(1, static_cast<char>(a)));
    for (unsigned char b : interesting) {
      seqs.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (unsigned char c : {0x80, 0xbf, 0x41})
        for (unsigned char d : {0x80, 0xbf, 0x41})
          seqs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
    }
  }
  int valid = 0;
  for (const std::string& seq : seqs) {
    for (std::size_t pad : {0, 5, 31, 33}) {
      std::string text = std::string(pad, 'x') + seq + std::string(pad % 7, 'y');
      SCOPED_TRACE(::testing::PrintToString(text));
      bool json_ok = Json::accept("\"" + text + "\"");
      // Control bytes and DEL are fine in UTF-8 but not raw in JSON text.
      bool has_control = text.find('\x00') != std::string::npos || text.find('\x7f') != std::string::npos;
      if (has_control) continue;
      EXPECT_EQ(is_valid_utf8(text), json_ok);
      valid += json_ok;
    }
  }
  EXPECT_GT(valid, 100);  // the table holds well-formed sequences, not only broken ones
  EXPECT_TRUE(is_valid_utf8(std::string(100000, 'A') + "\xf0\x9f\x98\x80" + std::string(40, 'B')));
  EXPECT_FALSE(is_valid_utf8(std::string(100000, 'A') + "\xed\xa0\x80"));
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/tmp/plain", "/tmp/plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},                              // truncated sequence: one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out);
}

}  // namespace
}  // namespace quelt
