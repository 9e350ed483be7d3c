/*
 * Exercises the path of a command call through Dispatcher: permission check, table lookup, reading
 * of the arguments, decoding, then the command body. The fixture wires a small command table to a
 * list-based authorizer and a state registry whose Recorder logs what speak ran. Tests drive it
 * either with argument text through dispatch() or with a reader callback through call(), then
 * compare the exact error text and the log. An empty log shows that a call stopped before the
 * body.
 */
#include "call/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace quelt {
namespace {

struct Recorder {
  std::vector<std::string> ran;
};

class ListAuthorizer : public Authorizer {
 public:
  explicit ListAuthorizer(std::vector<std::string> allowed) : allowed_(std::move(allowed)) {}
  bool allows(std::string_view command, const Caller&) const override {
    ++asked;
    for (auto& a : allowed_)
      if (a == command) return true;
    return false;
  }
  mutable int asked = 0;

 private:
  std::vector<std::string> allowed_;
};

struct SpeakArgs {
  std::string text;
  std::optional<std::string> lang;
  std::optional<double> rate;
};

SpeakArgs decode_speak(const Args& a) {
  // Braced initializers are evaluated left to right, so text is checked before lang, and lang
  // before rate; the first bad member throws and run_speak is not reached.
  return {a.required<std::string>("text"), a.optional<std::string>("lang"), a.optional<double>("rate")};
}

CommandResult run_speak(SpeakArgs& a, Invocation& inv) {
  inv.state.get<Recorder>()->ran.push_back(a.text + "|" + a.lang.value_or("<none>") + "|" +
                                           (a.rate ? std::to_string(*a.rate) : "<none>"));
  return CommandResult::ok();
}

// GoogleTest builds a new fixture for each test, so the Recorder starts empty every time.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    state.manage<Recorder>();
    CommandGroup t;
    t["speak"] = typed_command(&decode_speak, &run_speak);
    t["fails"] = [](Invocation&) { return CommandResult::error("it failed"); };
    t["throws"] = [](Invocation&) -> CommandResult { throw std::runtime_error("boom"); };
    t["echo"] = [](Invocation& inv) { return CommandResult::ok(inv.args); };
    // "ghost" is granted but has no entry in the table, so it passes the check and fails at the
    // lookup. "secret" is in neither.
    auth = std::make_shared<ListAuthorizer>(std::vector<std::string>{"speak", "fails", "throws", "echo", "ghost"});
    dispatcher.emplace(command_table({t}), auth, state, nullptr);
  }
  Recorder& rec() { return *state.get<Recorder>(); }
  CommandResult call(std::string_view cmd, std::string_view args) {
    return dispatcher->dispatch(cmd, args, Caller{"main", "main", "https://app.quelt.io/"});
  }

  // Members are destroyed in reverse order, so state and auth outlive the dispatcher built from
  // them. The optional lets the dispatcher be created in the constructor body, once the table and
  // auth exist.
  StateRegistry state;
  std::shared_ptr<ListAuthorizer> auth;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(DispatcherTest, RefusalComesFirstAndRunsNothing) {
  // Not granted, and also not a command: the refusal wins over "not found", and even
  // malformed arguments are never looked at.
  auto r = call("secret", "{not json");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "Command secret not allowed by ACL");
  EXPECT_TRUE(rec().ran.empty());
}

TEST_F(DispatcherTest, GrantedButUnknownIsNotFound) {
  auto r = call("ghost", "{}");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "Command ghost not found");
}

TEST_F(DispatcherTest, ArgumentsAreReadOnlyForCallsThatPassTheCheckAndTheLookup) {
  const Caller caller{"main", "main", "https://app.quelt.io/"};
  struct Case {
    const char* command;
    std::optional<Caller> caller;
    const char* outcome;  // the error text, or "" for a call that ran
  } cases[] = {
      {"secret", caller, "Command secret not allowed by ACL"},
      {"ghost", caller, "Command ghost not found"},
      // No caller: a document the host does not accept, refused like an ungranted call,
      // whatever the command.
      {"speak", std::nullopt, "Command speak not allowed by ACL"},
      {"ghost", std::nullopt, "Command ghost not allowed by ACL"},
      {"speak", caller, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int reads = 0;
    // The command runs only when the reader invokes run, so reads counts how often the dispatcher
    // got as far as asking for arguments.
    CommandResult r = dispatcher->call(c.command, c.caller, [&](RunArgs run) {
      ++reads;
      return run(Json{{"text", "hi"}});
    });
    EXPECT_EQ(r.is_ok() ? "" : r.error(), c.outcome);
    // A first character of NUL means the expected outcome is "", a call that ran: exactly one read
    // there, and none for a refused or unknown command.
    EXPECT_EQ(reads, *c.outcome == 0 ? 1 : 0);
  }
  // Of the five cases only the last got through, hence a single entry.
  EXPECT_EQ(rec().ran, (std::vector<std::string>{"hi|<none>|<none>"}));
  // What the reader returns instead of running the command is the call's outcome, and an
  // exception from reading settles the call too.
  EXPECT_EQ(dispatcher->call("speak", caller, [](RunArgs) { return CommandResult::error("malformed call"); })
                .error(),
            "malformed call");
  EXPECT_EQ(dispatcher->call("speak", caller, [](RunArgs) -> CommandResult { throw std::bad_alloc(); }).error(),
            "command failed: std::bad_alloc");
  // Still one entry: neither of the two readers above invoked the command.
  EXPECT_EQ(rec().ran.size(), 1u);
}

TEST_F(DispatcherTest, ArgumentErrorsUseTheHostTexts) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}", "invalid args `text` for command `speak`: command speak missing required key text"},
      {R"({"text":5})", "invalid args `text` for command `speak`: invalid type: integer `5`, expected a string"},
      {R"({"text":"hi","lang":7})", "invalid args `lang` for command `speak`: invalid type: integer `7`, expected a string"},
      {R"({"text":"hi","rate":"1.5"})",
       "invalid args `rate` for command `speak`: invalid type: string \"1.5\", expected a number"},
      {"[1,2]", "invalid args `text` for command `speak`: command speak missing required key text"},
  };
  for (const auto& c : cases) {
    // An array such as [1,2] is valid JSON without a text key, so it fails like {} with a missing
    // key, not as malformed input.
    auto r = call("speak", c.args);
    ASSERT_FALSE(r.is_ok()) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  EXPECT_TRUE(rec().ran.empty()) << "a command body ran despite an argument error";
}

TEST_F(DispatcherTest, NullOptionalCountsAsAbsent) {
  ASSERT_TRUE(call("speak", R"({"text":"hi","lang":null,"rate":null})").is_ok());
  ASSERT_TRUE(call("speak", R"({"text":"yo","lang":"fa-IR","rate":2})").is_ok());
  // The integer 2 is accepted for the double rate, and std::to_string prints it with six decimals.
  EXPECT_EQ(rec().ran, (std::vector<std::string>{"hi|<none>|<none>", "yo|fa-IR|2.000000"}));
}

TEST_F(DispatcherTest, ResultsAndFailuresSettleTheCall) {
  auto ok = call("echo", R"({"a":[1,"x"]})");
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value().dump(), R"({"a":[1,"x"]})");
  auto speak = call("speak", R"({"text":"hi"})");
  ASSERT_TRUE(speak.is_ok());
  // run_speak returns ok() without a value, which reads as JSON null.
  EXPECT_TRUE(speak.value().is_null());
  auto failed = call("fails", "{}");
  ASSERT_FALSE(failed.is_ok());
  EXPECT_EQ(failed.error(), "it failed");
  // An exception never crosses the call path; the page still gets an answer.
  auto thrown = call("throws", "{}");
  ASSERT_FALSE(thrown.is_ok());
  EXPECT_EQ(thrown.error(), "command failed: boom");
}

TEST_F(DispatcherTest, MalformedJsonOfAGrantedCommandIsAnError) {
  auto r = call("echo", "{\"a\":");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "invalid args for command `echo`: not a JSON value");
  // The brackets balance, so this text is well-formed JSON and fails for its depth alone: a
  // million arrays against a limit of 256 levels.
  auto deep = call("echo", "{\"payload\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}");
  ASSERT_FALSE(deep.is_ok());
  EXPECT_EQ(deep.error(), "invalid args for command `echo`: nested deeper than 256 levels");
}

TEST_F(DispatcherTest, ALoneSurrogateInTheArgumentsReadsAsReplacement) {
  ASSERT_TRUE(call("speak", R"({"text":"a\ud83d"})").is_ok());
  EXPECT_EQ(rec().ran, std::vector<std::string>{"a\xEF\xBF\xBD|<none>|<none>"});
}

TEST(OsErrorText, HasTheSystemDescriptionAndNumber) {
  // 2 is ENOENT and 13 is EACCES on Linux; the wording is the C library's own.
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quelt
