/*
 * Pins down how calls arrive as text and are split into a command, its arguments and sometimes a
 * value carried apart from them. A channel message has a kind letter, a URL and the call on
 * separate lines; the bulk form has a percent-encoded head that names the command and may name one
 * member, whose value join_member adds to the rest. read_flat_args is a shortcut beside the
 * general JSON parser and is held to the same result. Input that a reader does not take comes back
 * as an empty optional.
 */
#include "host/call/frame.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quelt;
using namespace quelt::host;

TEST(FlatArgs, TakesFlatStringObjectsWithTheGeneralParsersResult) {
  // Long enough to exercise a bulk-sized value, not just short strings.
  const std::string big(100000, 'A');
  for (std::string text : {std::string("{}"), std::string(" { } "), std::string("{\"data\":\"QUJD+/==\"}"),
                           std::string("{ \"a\" : \"1\" ,\n\t\"b\":\"two words\" }"), std::string("{\"k\":\"v\",\"k\":\"w\"}"),
                           std::string("{\"data\":\"") + big + "\"}", std::string("{\"\":\"\"}")}) {
    // Cut to 60 characters so that a failure in the long case does not print all of it.
    SCOPED_TRACE(text.substr(0, 60));
    std::optional<Json> fast = read_flat_args(text);
    ASSERT_TRUE(fast.has_value());
    // Equality also settles the repeated key "k": the shortcut has to pick the same value as the
    // parser.
    EXPECT_EQ(*fast, Json::parse(text));
  }
}

TEST(FlatArgs, LeavesEverythingElseToTheGeneralParser) {
  // Escapes, non-ASCII and control bytes, other value types, nesting and broken text: each
  // could read differently, so none is taken. Bytes past the eighth of a string are covered
  // by the longer cases.
  for (std::string text : {"", "[]", "null", "{", "{\"a\":1}", "{\"a\":true}", "{\"a\":null}", "{\"a\":{}}",
                           "{\"a\":[\"x\"]}", "{\"a\\\"\":\"x\"}", "{\"a\":\"x\\ny\"}", "{\"a\":\"01234567\\u0041\"}",
                           "{\"a\":\"0123456789\xc3\xa9\"}", "{\"a\":\"0123456789\x7f\"}", "{\"a\":\"0123456789\x01\"}",
                           "{\"a\":\"x\"", "{\"a\":\"x\",}", "{\"a\" \"x\"}", "{\"a\":\"x\"}}", "{\"a\":\"x\"} x",
                           "{\"a\":\"0123456789abcdef\\\\0123\"}"}) {
    SCOPED_TRACE(text);
    // An empty result is no verdict on the text: {"a":1} is valid JSON that the shortcut merely
    // declines.
    EXPECT_FALSE(read_flat_args(text).has_value());
  }
}

TEST(ChannelMessage, SplitsCallsAndTokenRequests) {
  auto call = read_channel_message("c\nhttps://app.quelt.io/x?y\n\"bench_noop\"\n{\"a\":\"\\n\"}");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->kind, ChannelMessage::Kind::call);
  EXPECT_EQ(call->url, "https://app.quelt.io/x?y");
  EXPECT_EQ(call->call.command, "bench_noop");
  // Still a backslash and an n: the arguments are passed on as raw text, while the command is
  // decoded.
  EXPECT_EQ(call->call.args, "{\"a\":\"\\n\"}");

  // A command name is JSON text: escapes are decoded, so any name arrives exactly.
  auto odd = read_channel_message("c\nu\n\"a\\nb\\u00e9\"\n{}");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->call.command, "a\nb\xc3\xa9");

  auto token = read_channel_message("t\nhttps://app.quelt.io/");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->kind, ChannelMessage::Kind::token);
  EXPECT_EQ(token->url, "https://app.quelt.io/");

  // A call needs all four parts, its command must be a JSON string (so cmd and 5 fail), and the
  // first line must be exactly one known letter.
  for (const char* bad : {"", "c", "c\n", "c\nurl", "c\nurl\n\"cmd\"", "c\nurl\ncmd\n{}", "c\nurl\n5\n{}",
                          "x\nurl\n\"cmd\"\n{}", "cc\nurl"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_channel_message(bad).has_value());
  }
}

TEST(CallText, ReadsTheBulkBody) {
  // The same command and arguments as in a channel message, without the kind and URL lines.
  auto t = read_call_text("\"quelt_update_chunk\"\n{\"data\":\"AAAA\"}");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->command, "quelt_update_chunk");
  EXPECT_EQ(t->args, "{\"data\":\"AAAA\"}");
  EXPECT_FALSE(read_call_text("\"quelt_update_chunk\"").has_value());
  EXPECT_FALSE(read_call_text("{}\n{}").has_value());
}

TEST(BulkHead, ReadsTheCommandAndLeavesTheMemberPartsUndecoded) {
  auto plain = read_bulk_head("%22quelt_update_chunk%22");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->command, "quelt_update_chunk");
  EXPECT_FALSE(plain->member_body);

  // Decodes to three lines. %0A separates them, while %5Cn is a JSON escape inside the first, so
  // the split has to come before the JSON decoding or the command's own newline would cut it in
  // two.
  auto member = read_bulk_head("%22a%5Cnb%C3%A9%22%0A%22data%22%0A%7B%22n%22%3A1%7D");
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->command, "a\nb\xc3\xa9");
  EXPECT_TRUE(member->member_body);
  EXPECT_EQ(member->key_json, "\"data\"");
  EXPECT_EQ(member->rest_json, "{\"n\":1}");
  // Whatever follows the key is the rest's text, broken or not: it is read only later.
  auto broken = read_bulk_head("%22c%22%0Anokey%0Anot%0Ajson");
  ASSERT_TRUE(broken.has_value());
  // An unquoted key is accepted at this stage; join_member refuses it later.
  EXPECT_EQ(broken->key_json, "nokey");
  EXPECT_EQ(broken->rest_json, "not\njson");

  // One part or three are valid, but a key without a rest is not. The others have a command that
  // is no JSON string or a broken percent escape.
  for (const char* bad : {"", "cmd", "%22c%22%0A%22k%22", "%22c", "%2", "%zz%22c%22", "%22c%22%"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_bulk_head(bad).has_value());
  }
}

TEST(PercentDecode, DecodesEveryByte) {
  // The explicit length 8 is needed because the text contains a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(percent_decode("a%20b%2fc%2F%00%ff"), std::string("a b/c/\0\xff", 8));
  EXPECT_EQ(percent_decode("plain-text_~!*'()"), "plain-text_~!*'()");
  EXPECT_FALSE(percent_decode("%4").has_value());
  EXPECT_FALSE(percent_decode("%g0").has_value());
}

TEST(JoinMember, MovesTheValueInOrLeavesItAlone) {
  const std::string big(200000, 'Q');
  std::string value = big;
  // Taken before the call. A string this long lives on the heap, so a move keeps its address and a
  // copy would not.
  const char* storage = value.data();
  auto joined = join_member("\"data\"", "{\"n\":1,\"s\":\"x\\ny\",\"o\":null}", value);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->key, "data");
  EXPECT_EQ(joined->args, Json::parse("{\"n\":1,\"s\":\"x\\ny\",\"o\":null,\"data\":\"" + big + "\"}"));
  // The body's storage became the member's: nothing was copied.
  EXPECT_EQ(joined->args["data"].get_ref<const std::string&>().data(), storage);

  // The assignment refills value, whose content the first join took, and passes it on as the same
  // object.
  auto escaped = join_member("\"k\\u00e9\"", "{}", value = "v");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->args, Json({{"k\xc3\xa9", "v"}}));

  // Refused are a key that is no JSON string, a rest that already has the member, and a rest that
  // is not an object.
  for (auto [key, rest] : {std::pair{"data", "{}"}, {"\"data\"", "{\"data\":\"x\"}"}, {"\"data\"", "[]"},
                           {"\"data\"", "not json"}, {"\"data\"", ""}, {"5", "{}"}}) {
    SCOPED_TRACE(std::string(key) + " " + rest);
    value = big;
    EXPECT_FALSE(join_member(key, rest, value).has_value());
    // A refused join must leave the body intact, so the caller can still use it another way.
    EXPECT_EQ(value, big);
  }
}
