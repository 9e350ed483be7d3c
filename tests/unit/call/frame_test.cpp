#include "call/frame.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <map>

#include <string>
#include <vector>

using namespace quelt;
using namespace quelt::host;

TEST(FlatArgs, TakesFlatStringObjectsWithTheGeneralParsersResult) {
  const std::string big(100000, 'A');
  for (std::string text : {std::string("{}"), std::string(" { } "), std::string("{\"data\":\"QUJD+/==\"}"),
                           std::string("{ \"a\" : \"1\" ,\n\t\"b\":\"two words\" }"), std::string("{\"k\":\"v\",\"k\":\"w\"}"),
                           std::string("{\"data\":\"") + big + "\"}", std::string("{\"\":\"\"}")}) {
    SCOPED_TRACE(text.substr(0, 60));
    std::optional<Json> fast = read_flat_args(text);
    ASSERT_TRUE(fast.has_value());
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
    EXPECT_FALSE(read_flat_args(text).has_value());
  }
}

TEST(FrameHead, ReadsTheCommandAndTheUrlAndKeepsTheMemberUnread) {
  auto plain = read_head(R"({"cmd":"bench_noop","url":"https://app.quelt.io/x?y"})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->command, "bench_noop");
  EXPECT_EQ(plain->url, "https://app.quelt.io/x?y");
  EXPECT_EQ(plain->member, "");

  // Names and URLs are JSON strings: escapes are decoded, so any name arrives whole, a NUL
  // included. Keys come in any order, with white space between the tokens.
  auto odd = read_head(" { \"url\" : \"u\\\\v\" , \"cmd\" : \"a\\nb\\u00e9\\u0000c\" } ");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->command, std::string("a\nb\xc3\xa9\0c", 7));
  EXPECT_EQ(odd->url, "u\\v");

  // The member description is only passed over, brackets and strings counted, so whatever is
  // inside it, well formed or not, waits for the permission check.
  const std::string member = R"({"key":"data","rest":{"s":"}{\"","a":[1,{"b":tru}]}})";
  auto with_member = read_head(R"({"cmd":"c","url":"u","member":)" + member + "}");
  ASSERT_TRUE(with_member.has_value());
  EXPECT_EQ(with_member->member, member);
  // However deep it is nested.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  auto deep_member = read_head(R"({"cmd":"c","url":"u","member":{"k":)" + deep + "}}");
  ASSERT_TRUE(deep_member.has_value());
  EXPECT_EQ(deep_member->member.size(), deep.size() + 6);

  for (std::string bad : {"", "[]", "{}", "null", R"("cmd")", R"({"cmd":"c"})", R"({"url":"u"})",
                          R"({"cmd":5,"url":"u"})", R"({"cmd":"c","url":null})", R"({"cmd":"c","url":"u","member":[]})",
                          R"({"cmd":"c","url":"u","member":"k"})", R"({"cmd":"c","url":"u","member":{"a":1})",
                          R"({"cmd":"c","url":"u","member":{"a":"}"})", R"({"cmd":"c","url":"u","id":1})",
                          R"({"cmd":"c","url":"u","url":"v"})", R"({"cmd":"c","cmd":"d","url":"u"})",
                          R"({"cmd":"c","url":"u"} x)", R"({"cmd":"c","url":"u",})", R"({"cmd":"c" "url":"u"})",
                          R"({"cmd":"c","url":"u")", R"({cmd:"c","url":"u"})", R"({"cmd":"c\x","url":"u"})",
                          "{\"cmd\":\"\xff\",\"url\":\"u\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_head(bad).has_value());
  }
}

TEST(PageFrame, SplitsTheHeadFromTheBodyAtTheFirstNewlineAndTakesTheUrlGiven) {
  auto frame = read_page_frame("{\"id\":17,\"cmd\":\"echo\"}\n{\"a\":\"x\\ny\"}\nmore\n", "https://a.example/");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->id, "17");
  EXPECT_EQ(frame->frame.head.command, "echo");
  EXPECT_EQ(frame->frame.head.url, "https://a.example/");
  EXPECT_EQ(frame->frame.body, "{\"a\":\"x\\ny\"}\nmore\n");
  auto empty = read_page_frame("{\"cmd\":\"echo\",\"id\":0}\n", "u");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->id, "0");
  EXPECT_EQ(empty->frame.body, "");
  // The page names no URL of its own; the call number is a plain JSON integer.
  for (const char* bad : {"", "{\"id\":1,\"cmd\":\"echo\"}", "\n{}", "{\"id\":1,\n\"cmd\":\"echo\"}\n{}",
                          "{\"cmd\":\"echo\"}\n{}", "{\"id\":1,\"cmd\":\"echo\",\"url\":\"u\"}\n{}",
                          "{\"id\":1,\"id\":2,\"cmd\":\"echo\"}\n{}", "{\"id\":-1,\"cmd\":\"echo\"}\n{}",
                          "{\"id\":01,\"cmd\":\"echo\"}\n{}", "{\"id\":1.5,\"cmd\":\"echo\"}\n{}",
                          "{\"id\":\"1\",\"cmd\":\"echo\"}\n{}", "{\"id\":12345678901234567,\"cmd\":\"echo\"}\n{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_page_frame(bad, "u").has_value());
  }
}

// One message's calls are each run on their own, in order, with the message's URL, and
// answered in the page API's form; lengths count UTF-16 code units, as the page's strings do.
// The answers of a batch go ahead of a call that may take long (one that never ran, or took
// long the last time) and once held too long; quick calls stay together.
TEST(PageFrames, AnswersGoAheadOfACallThatMayTakeLong) {
  using namespace std::chrono_literals;
  auto run = [](const Frame& f) {
    if (f.head.command == "dawdle") std::this_thread::sleep_for(3 * kLongestHold);
    return CommandResult::ok(Json(f.head.command));
  };
  const std::map<std::string, std::chrono::nanoseconds, std::less<>> took = {
      {"quick", 5us}, {"slow", kSlowCall}, {"dawdle", 5us}};
  auto last_run = [&](std::string_view c) -> std::optional<std::chrono::nanoseconds> {
    auto it = took.find(c);
    return it == took.end() ? std::nullopt : std::optional(it->second);
  };
  std::vector<std::string> sent;
  auto send = [&](std::string answers) { sent.push_back(std::move(answers)); };
  const EarlyAnswers early{last_run, send};
  auto batch = [](std::vector<std::string> commands) {
    std::string text = "*";
    for (std::size_t i = 0; i < commands.size(); ++i) {
      text += "\n{\"id\":" + std::to_string(i + 1) + ",\"cmd\":\"" + commands[i] + "\"}\n{}";
    }
    return text;
  };
  auto ans = [](int id, const std::string& command) {
    const std::string reply = "1\"" + command + "\"";
    return std::to_string(id) + "\n" + std::to_string(reply.size()) + "\n" + reply;
  };
  struct Row {
    std::vector<std::string> commands;
    std::vector<std::string> sent;
    std::string rest;
  } rows[] = {
      {{"quick", "quick", "quick"}, {}, "*" + ans(1, "quick") + ans(2, "quick") + ans(3, "quick")},
      {{"slow", "quick"}, {}, "*" + ans(1, "slow") + ans(2, "quick")},  // nothing before it to send
      {{"quick", "quick", "slow", "quick"}, {"*" + ans(1, "quick") + ans(2, "quick")}, "*" + ans(3, "slow") + ans(4, "quick")},
      {{"quick", "new", "slow"}, {"*" + ans(1, "quick"), "*" + ans(2, "new")}, "*" + ans(3, "slow")},
      // Quick the last time, not this time: the answer before it has been held too long.
      {{"quick", "dawdle", "quick"}, {"*" + ans(1, "quick") + ans(2, "dawdle")}, "*" + ans(3, "quick")},
  };
  for (const Row& r : rows) {
    sent.clear();
    EXPECT_EQ(answer_page_frames(batch(r.commands), "U", run, &early), r.rest) << r.commands.size();
    EXPECT_EQ(sent, r.sent) << r.commands.size();
  }
  // Without early answers, all of them come back together.
  EXPECT_EQ(answer_page_frames(batch({"quick", "slow"}), "U", run), "*" + ans(1, "quick") + ans(2, "slow"));
}

TEST(PageFrames, AnswersOneFrameOrABatchInOrder) {
  std::vector<std::string> ran;
  auto run = [&](const Frame& f) {
    ran.push_back(f.head.command + "@" + f.head.url + ":" + std::string(f.body));
    if (f.head.command == "fail") return CommandResult::error(std::string("bad \xff \xf0\x9f\x98\x80 \n end"));
    if (f.head.command == "wide") return CommandResult::ok(Json("\xc3\xa9\xf0\x9f\x98\x80"));
    return CommandResult::ok(Json::parse(std::string(f.body)));
  };
  EXPECT_EQ(answer_page_frames("{\"id\":5,\"cmd\":\"echo\"}\n[1,\"a\\nb\"]", "U", run), "5\n1[1,\"a\\nb\"]");
  EXPECT_EQ(ran, (std::vector<std::string>{"echo@U:[1,\"a\\nb\"]"}));
  ran.clear();
  const std::string batch =
      "*\n{\"id\":1,\"cmd\":\"echo\"}\n{}\n{\"id\":2,\"cmd\":\"fail\"}\n{}\n{\"cmd\":\"nameless\"}\n{}\n"
      "{\"id\":3,\"cmd\":\"wide\"}\n{}\n{\"id\":4,\"cmd\":\"echo\"}\n\"last\"";
  // With its "0" or "1": "bad \ufffd 😀 \n end" is 15 units (the emoji two), "\"é😀\"" is 6.
  EXPECT_EQ(answer_page_frames(batch, "U", run),
            "*1\n3\n1{}2\n15\n0bad \xef\xbf\xbd \xf0\x9f\x98\x80 \n end3\n6\n1\"\xc3\xa9\xf0\x9f\x98\x80\"4\n7\n1\"last\"");
  EXPECT_EQ(ran, (std::vector<std::string>{"echo@U:{}", "fail@U:{}", "wide@U:{}", "echo@U:\"last\""}));
  // Nothing to answer to: a head that does not read, or no head at all.
  ran.clear();
  EXPECT_EQ(answer_page_frames("{\"cmd\":\"echo\"}\n{}", "U", run), "");
  EXPECT_EQ(answer_page_frames("*\n{\"id\":1,\"cmd\":\"echo\"}", "U", run), "*");
  EXPECT_EQ(answer_page_frames("*\n", "U", run), "*");
  EXPECT_TRUE(ran.empty());
}

// Runs run_with_args and reports what the command saw.
struct Seen {
  CommandResult result = CommandResult::ok();
  std::optional<Json> args;
  const char* data = nullptr;  // where the "data" member's bytes were
};
Seen run_frame(const FrameHead& head, Body body) {
  Seen seen;
  seen.result = run_with_args(head, body, [&](const Json& args) {
    seen.args = args;
    if (auto it = args.find("data"); it != args.end() && it->is_string()) {
      seen.data = it->get_ref<const std::string&>().data();
    }
    return CommandResult::ok(true);
  });
  return seen;
}

TEST(FrameArgs, AJsonBodyIsTheArgumentsText) {
  FrameHead head{"echo", "u", ""};
  Seen ok = run_frame(head, Body{R"({"a":[1,"x"]})"});
  EXPECT_TRUE(ok.result.is_ok());
  EXPECT_EQ(ok.args, Json::parse(R"({"a":[1,"x"]})"));
  const std::string flat = "{\"data\":\"" + std::string(10000, 'Q') + "\"}";
  EXPECT_EQ(run_frame(head, Body{flat}).args, Json::parse(flat));
  for (const char* bad : {"", "{\"a\":", "{} {}"}) {
    SCOPED_TRACE(bad);
    Seen seen = run_frame(head, Body{bad});
    EXPECT_FALSE(seen.args.has_value());
    EXPECT_EQ(seen.result.error(), "invalid args for command `echo`: not a JSON value");
  }
}

TEST(FrameArgs, AMemberBodyJoinsTheOtherMembersWithoutACopy) {
  const std::string big(200000, 'Q');
  const FrameHead head{"echo", "u", R"({"key":"data","rest":{"n":1,"s":"x\ny","o":null}})"};
  const Json expected = Json::parse(R"({"n":1,"s":"x\ny","o":null,"data":")" + big + "\"}");

  // A body read into a buffer of its own: the buffer's storage becomes the member, and comes
  // back, holding the body, after the call.
  std::string buffer = big + "spare";
  const char* storage = buffer.data();
  Seen bulk = run_frame(head, Body{std::string_view(buffer).substr(0, big.size()), &buffer});
  EXPECT_TRUE(bulk.result.is_ok());
  EXPECT_EQ(bulk.args, expected);
  EXPECT_EQ(bulk.data, storage);
  EXPECT_EQ(buffer, big);
  EXPECT_EQ(buffer.data(), storage);

  // A body seen in place (a script message) is copied into the arguments once.
  Seen message = run_frame(head, Body{big});
  EXPECT_EQ(message.args, expected);

  // Keys are JSON text too.
  Seen escaped = run_frame(FrameHead{"echo", "u", R"({"rest":{},"key":"k\u00e9"})"}, Body{"v"});
  EXPECT_EQ(escaped.args, Json({{"k\xc3\xa9", "v"}}));

  for (std::string member : {R"({"key":"data","rest":{"data":"twice"}})", R"({"key":"data","rest":[]})",
                             R"({"key":5,"rest":{}})", R"({"key":"data"})", R"({"rest":{}})",
                             R"({"key":"data","rest":{},"more":1})", R"({"key":"data","rest":{"a":tru}})"}) {
    SCOPED_TRACE(member);
    std::string kept = big;
    Seen seen = run_frame(FrameHead{"echo", "u", member}, Body{kept, &kept});
    EXPECT_FALSE(seen.args.has_value());
    EXPECT_EQ(seen.result.error(), "malformed call");
    EXPECT_EQ(kept, big);
  }
  // The member's value must be UTF-8, as JSON text would have to be.
  Seen broken = run_frame(head, Body{"ab\xff"});
  EXPECT_FALSE(broken.args.has_value());
  EXPECT_EQ(broken.result.error(), "malformed call");
}

TEST(FrameArgs, ABytesMemberIsTheBodyAsItIs) {
  const std::string body("\x00\xff\n\xc3", 4);
  Seen seen = run_frame(FrameHead{"chunk", "u", R"({"key":"data","rest":{},"bytes":true})"}, Body{body});
  ASSERT_TRUE(seen.args.has_value()) << seen.result.error();
  ASSERT_TRUE((*seen.args)["data"].is_binary());
  const std::vector<std::uint8_t>& got = (*seen.args)["data"].get_binary();
  EXPECT_EQ(got, std::vector<std::uint8_t>({0x00, 0xff, 0x0a, 0xc3}));

  // Read into a byte buffer of its own (the bulk route), the buffer's storage becomes the
  // member, and comes back after the call.
  const FrameHead bytes_head{"chunk", "u", R"({"key":"data","rest":{"n":1},"bytes":true})"};
  EXPECT_TRUE(member_is_bytes(bytes_head));
  std::vector<std::uint8_t> buffer(200000, 0x51);
  buffer.push_back(0xfe);  // past the body: not part of the member
  const std::uint8_t* storage = buffer.data();
  const std::uint8_t* seen_at = nullptr;
  CommandResult ran = run_with_args(
      bytes_head, Body{std::string_view(reinterpret_cast<const char*>(buffer.data()), 200000), nullptr, &buffer},
      [&](const Json& args) {
        EXPECT_EQ(args["n"], 1);
        const std::vector<std::uint8_t>& data = args["data"].get_binary();
        seen_at = data.data();
        EXPECT_EQ(data, std::vector<std::uint8_t>(200000, 0x51));
        return CommandResult::ok(true);
      });
  EXPECT_TRUE(ran.is_ok());
  EXPECT_EQ(seen_at, storage);
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer.size(), 200000u);
  for (const char* member : {"", R"({"key":"data","rest":{}})", R"({"key":"data","rest":{},"bytes":1})", "{"}) {
    EXPECT_FALSE(member_is_bytes(FrameHead{"chunk", "u", member})) << member;
  }
  for (std::string member : {R"({"key":"data","rest":{},"bytes":false})", R"({"key":"data","rest":{},"bytes":1})",
                             R"({"key":"data","rest":{},"bytes":true,"more":1})"}) {
    SCOPED_TRACE(member);
    Seen bad = run_frame(FrameHead{"chunk", "u", member}, Body{body});
    EXPECT_FALSE(bad.args.has_value());
    EXPECT_EQ(bad.result.error(), "malformed call");
  }
}

TEST(Reply, CarriesTheWholeAnswer) {
  const std::string refused = refusal(std::string("app_name\0", 9)).error();
  EXPECT_EQ(refused, std::string("Command app_name\0 not allowed by ACL", 36));
  EXPECT_EQ(reply_text(CommandResult::error(refused)), "0" + refused);
  EXPECT_EQ(reply_text(CommandResult::ok(Json{{"a", std::string("x\0y", 3)}})), "1{\"a\":\"x\\u0000y\"}");
  EXPECT_EQ(reply_text(CommandResult::ok()), "1null");
  EXPECT_EQ(reply_text(CommandResult::ok(true)), "1true");
  EXPECT_EQ(reply_text(CommandResult::ok(false)), "1false");
  EXPECT_EQ(reply_text(CommandResult::ok(0)), "10");
}

