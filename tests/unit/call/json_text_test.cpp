#include "call/json_text.hpp"

#include "call/frame.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// Lone surrogate escapes read as U+FFFD wherever they stand; pairs, other escapes and an
// escaped backslash before "u" read as the JSON grammar says.
TEST(ReadJson, LoneSurrogatesReadAsTheReplacementCharacter) {
  struct Case {
    const char* text;
    Json value;
  } cases[] = {
      {R"({"text":"a\ud83d"})", {{"text", "a" + kReplacement}}},  // a string cut inside a pair
      {R"("\ude00x")", "\xEF\xBF\xBDx"},                          // a low half alone
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},                  // a pair, either case
      {R"("\ud83d\ud83d\ude00")", kReplacement + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", kReplacement + kReplacement},           // halves in the wrong order
      {R"("\ud83d\n")", kReplacement + "\n"},
      {R"("\\ud83d")", "\\ud83d"},                                 // an escaped backslash, then letters
      {R"("\\\ud83d")", "\\" + kReplacement},
      {R"({"\udbff":["\udc00",1]})", {{kReplacement, {kReplacement, 1}}}},  // keys and nested values
      {R"("\ud7ff\ue000\uFFFD")", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD"},  // next to the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Json> read = read_json(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), c.value);
  }
  // Repair changes nothing else: malformed text stays malformed.
  for (const char* bad : {R"("\ud83d)", R"("\ud83)", R"(\ud83d)", R"("a\ud83d" x)", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_json(bad).error(), "not a JSON value");
  }
}

TEST(ReadJson, RepairCopiesOnlyTextThatNeedsIt) {
  std::string out;
  EXPECT_FALSE(repair_lone_surrogates(R"({"a":"\ud83d\ude00\\ud800\n"})", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(repair_lone_surrogates(R"(["\ud800","\udfff\udfff"])", out));
  EXPECT_EQ(out, R"(["\ufffd","\ufffd\ufffd"])");
}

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
      EXPECT_EQ(deep.error(), "nested deeper than 256 levels");
    }
  }
  // Depth is counted along one path, not over the whole text.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(kMaxJsonDepth - 1, "[", "]");
  EXPECT_TRUE(read_json(wide + "]"));
  // Unclosed deep text is refused for its depth before the end shows it malformed.
  EXPECT_EQ(read_json(std::string(300, '[')).error(), "nested deeper than 256 levels");
}

// The frame's command name goes through the same reader: a name with a lone surrogate
// is a name like any other, refused by the permission check.
TEST(ReadJson, CommandNamesAreReadTheSameWay) {
  auto frame = host::read_page_frame("{\"cmd\":\"app_name\\ud800\",\"id\":1}\n{}", "u");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame.head.command, "app_name" + kReplacement);
  const host::FrameHead head{"c", "u", R"({"key":"k\udc00","rest":{"n":"\ud83d"}})"};
  std::optional<Json> seen;
  auto ran = host::run_with_args(head, host::Body{"x"}, [&](const Json& args) {
    seen = args;
    return CommandResult::ok();
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen, (Json{{"k" + kReplacement, "x"}, {"n", kReplacement}}));
}

// The writer gives the library's own compact text, invalid UTF-8 replaced, for every kind of
// value: each byte that must be escaped, wherever it falls in the eight-byte steps of the
// long-string path, multi-byte characters, invalid sequences, numbers of every kind.
TEST(AppendJson, WritesWhatTheLibraryWrites) {
  auto library = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::vector<Json> values = {
      nullptr, true, false, 0, -1, 18446744073709551615ULL, -9223372036854775807LL - 1, 0.1, 1e300, -0.0, 3.0,
      "", "plain", "ünïcödé ✓ 😀", "\x7f\x80", std::string("a\0b", 3), "\xff\xfe bad", "\xed\xa0\x80",
      "tail \xe2\x82", Json::array(), Json::object(), Json::binary({1, 2, 3}),
      Json{{"z", 1}, {"a", {1, "two", nullptr}}, {"ke\"y\n", Json::object()}, {"\xc3", "bad key"}},
  };
  for (int c = 0; c < 0x80; ++c) {
    for (std::size_t at : {0, 3, 7, 8, 15}) {
      std::string s(17, 'x');
      s[at] = static_cast<char>(c);
      values.emplace_back(s);
    }
  }
  for (const Json& v : values) {
    std::string out = "1";
    append_json(out, v);
    EXPECT_EQ(out, "1" + library(v)) << library(v);
  }
}

}  // namespace
}  // namespace quelt
