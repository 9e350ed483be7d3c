#include "call/access.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::acl {
namespace {

// The decision's rules, beyond what the application's own table exercises
// (tests/unit/main/access_cases.tsv).
class DecisionRules : public ::testing::Test {
 protected:
  static GrantEntry entry(std::string window, std::vector<std::string> webviews, OriginRule origin) {
    return GrantEntry{std::move(window), std::move(webviews), std::move(origin), std::nullopt};
  }
  // Throws, failing the test, when the text is not a pattern.
  static url::UrlPattern pattern(std::string_view text) { return url::UrlPattern::parse(text).value(); }
  bool decide(std::string_view command, std::string_view window, std::string_view webview, std::string_view url) {
    return acl::decide(table, *url::parse("quelt://localhost/"), command, Caller{window, webview, url});
  }
  CommandPermissionTable table;
};

TEST_F(DecisionRules, DeniedEntryWinsOverGrant) {
  table.allowed["cmd"] = {entry("*", {}, pattern("https://*.example.org"))};
  table.denied["cmd"] = {entry("main", {}, pattern("https://bad.example.org"))};
  EXPECT_TRUE(decide("cmd", "main", "", "https://good.example.org/"));
  EXPECT_FALSE(decide("cmd", "main", "", "https://bad.example.org/"));
  // The denial is limited to its own labels and origin.
  EXPECT_TRUE(decide("cmd", "other", "", "https://bad.example.org/"));
  // A denied entry alone grants nothing.
  table.denied["only_denied"] = {entry("main", {}, LocalPages{})};
  EXPECT_FALSE(decide("only_denied", "other", "", "quelt://localhost/index.html"));
}

TEST_F(DecisionRules, EntriesAreTriedInOrderAndNeedBothLabelAndOrigin) {
  table.allowed["cmd"] = {entry("main", {}, LocalPages{}), entry("tool-*", {}, pattern("https://tools.example.org"))};
  EXPECT_TRUE(decide("cmd", "main", "", "quelt://localhost/x"));
  EXPECT_TRUE(decide("cmd", "tool-1", "", "https://tools.example.org/"));
  EXPECT_FALSE(decide("cmd", "main", "", "https://tools.example.org/"));
  EXPECT_FALSE(decide("cmd", "tool-1", "", "quelt://localhost/x"));
}

TEST_F(DecisionRules, WebviewPatternsStandInForTheWindowPattern) {
  table.allowed["cmd"] = {entry("", {"side-?", "panel"}, LocalPages{})};
  EXPECT_TRUE(decide("cmd", "any", "side-a", "quelt://localhost/"));
  EXPECT_TRUE(decide("cmd", "any", "panel", "quelt://localhost/"));
  EXPECT_FALSE(decide("cmd", "any", "side-ab", "quelt://localhost/"));
  // An entry without a window pattern does not match an empty window label.
  EXPECT_FALSE(decide("cmd", "", "", "quelt://localhost/"));
}

TEST(LabelPatterns, ShellGlobsWithoutFlags) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_TRUE(label_matches("win-*", "win-a/b"));  // no FNM_PATHNAME: * crosses "/"
  EXPECT_TRUE(label_matches("win-[0-9]", "win-7"));
  EXPECT_TRUE(label_matches(".*", ".hidden"));  // no FNM_PERIOD
  EXPECT_TRUE(label_matches("a\\*", "a*"));     // backslash quotes
  EXPECT_FALSE(label_matches("a\\*", "ab"));
  // A NUL would cut the label short for fnmatch; such a label matches nothing.
  EXPECT_FALSE(label_matches("main", std::string_view("main\0x", 6)));
}

// The patterns decided without fnmatch ("*", plain text, plain text then "*") agree with it,
// beside patterns that still go to it, on every text of the table.
TEST(LabelPatterns, ShortcutsAgreeWithFnmatch) {
  const char* patterns[] = {"*", "", "main", "main*", "win-*", "/app/*", "a*b", "a\\*", "*x", "[ab]*", "?*", "ma?n",
                            "caf\xc3\xa9", "caf\xc3\xa9*"};
  const char* texts[] = {"", "main", "main2", "mai", "win-", "win-a/b", "wi", "/app/", "/app/x/y", "/ap", "a*", "ab",
                         "x", ".hidden", "caf\xc3\xa9", "caf\xc3\xa9s", "caf\xe9", "\xff\xfe"};
  for (const char* p : patterns) {
    for (const char* t : texts) {
      EXPECT_EQ(label_matches(p, t), ::fnmatch(p, t, 0) == 0) << "pattern '" << p << "' text '" << t << "'";
    }
  }
}

TEST(LocalPages, OnlyUnderTheBaseOfTheOwnScheme) {
  const url::Url base = *url::parse("quelt://localhost/");
  EXPECT_TRUE(is_local_page(*url::parse("quelt://localhost/index.html"), base));
  EXPECT_FALSE(is_local_page(*url::parse("https://localhost/index.html"), base));
  EXPECT_FALSE(is_local_page(*url::parse("quelt://other/index.html"), base));
  const url::Url sub = *url::parse("quelt://localhost/app");
  EXPECT_TRUE(is_local_page(*url::parse("quelt://localhost/app/x"), sub));
  EXPECT_TRUE(is_local_page(*url::parse("quelt://localhost/app?q"), sub));
  EXPECT_FALSE(is_local_page(*url::parse("quelt://localhost/apps"), sub));
}

TEST(LocalPages, UnderTheBaseOnly) {
  auto local = [](std::string_view base, std::string_view url) {
    return is_local_page(*url::parse(url), *url::parse(base));
  };
  EXPECT_TRUE(local("quelt://localhost/app", "quelt://localhost/app"));
  EXPECT_TRUE(local("quelt://localhost/app", "quelt://localhost/app/x"));
  EXPECT_TRUE(local("quelt://localhost/app", "quelt://localhost/app?x"));
  EXPECT_FALSE(local("quelt://localhost/app", "quelt://localhost/application"));
  EXPECT_FALSE(local("quelt://localhost/app/", "quelt://localhost/app/../x"));
}

}  // namespace
}  // namespace quelt::acl
