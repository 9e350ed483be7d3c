/*
 * Pins percent decoding and encoding to exact bytes, in both the lenient and the strict treatment
 * of malformed escapes, then feeds encoder output back through the decoder.
 */
#include "url/percent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelt::url {
namespace {

TEST(PercentDecode, DecodesEveryByteAndTreatsABadEscapeAsAsked) {
  // The explicit length of 8 keeps the decoded NUL, which would otherwise end the expected string
  // after six bytes.
  EXPECT_EQ(percent_decode("a%20b%2fc%2F%00%ff"), std::string("a b/c/\0\xff", 8));
  EXPECT_EQ(percent_decode("plain-text_~!*'()", BadEscape::fail), "plain-text_~!*'()");
  // The URL Standard's rule keeps a "%" that is no escape; the strict one refuses the text.
  for (const char* bad : {"%", "%4", "x%4", "%g0", "%0g"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(percent_decode(bad), bad);
    EXPECT_FALSE(percent_decode(bad, BadEscape::fail).has_value());
  }
  EXPECT_EQ(percent_decode("%41%"), "A%");
  // The first "%" is kept alone and scanning resumes at the next byte, so "%41" still decodes.
  EXPECT_EQ(percent_decode("a%%41"), "a%A");
  EXPECT_FALSE(percent_decode("a%%41", BadEscape::fail).has_value());
}

TEST(PercentEncode, EncodesTheSetInUpperCaseAndRoundTrips) {
  EXPECT_EQ(percent_encode("a b#\x01\xff", kFragmentSet), "a%20b#%01%FF");
  EXPECT_EQ(percent_encode("{\"k\":\"a b/é\"}-_.~", kAllButUnreservedSet),
            "%7B%22k%22%3A%22a%20b%2F%C3%A9%22%7D-_.~");
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  // Strict decoding makes a malformed escape from the encoder fail here instead of passing through
  // unchanged.
  EXPECT_EQ(percent_decode(percent_encode(every_byte, kAllButUnreservedSet), BadEscape::fail), every_byte);
}

}  // namespace
}  // namespace quelt::url
