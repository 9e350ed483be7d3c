#include "host/call/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelt {
namespace {

std::string nested(std::size_t depth, const char* open, const char* close, const char* inner = "1") {
  std::string s;
  s.reserve(depth * (std::char_traits<char>::length(open) + 1) + 8);
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Deep nesting is refused at the limit, however deep the text goes: nothing built from it
// recurses past the limit afterwards.
TEST(ReadJson, NestingPastTheLimitIsRefused) {
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    SCOPED_TRACE(open);
    Result<Json> at_limit = read_json(nested(kMaxJsonDepth, open, close));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit.value().dump(), nested(kMaxJsonDepth, open, close));
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{1'000'000}}) {
      Result<Json> deep = read_json(nested(depth, open, close));
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error(), "nested deeper than 128 levels");
    }
  }
  // Depth is counted along one path, not over the whole text.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(kMaxJsonDepth - 1, "[", "]");
  EXPECT_TRUE(read_json(wide + "]"));
  // Unclosed deep text is refused for its depth before the end shows it malformed.
  EXPECT_EQ(read_json(std::string(200, '[')).error(), "nested deeper than 128 levels");
}

}  // namespace
}  // namespace quelt
