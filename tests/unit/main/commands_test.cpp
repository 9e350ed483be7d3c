// The program's declared commands and the permission data built from them, as the shell
// assembles them: the host's built-in groups and the application's group, with the shipped
// build settings.
#include "call/dispatcher.hpp"
#include "config/permissions.hpp"
#include "host/api/context.hpp"
#include "src/main/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quelt {
namespace {

// A host with no windows. Declaring the groups only keeps a reference to it.
class NoWindows final : public host::HostContext {
 public:
  // Hands out the program's own configuration, so whatever the groups take from it is what the
  // real shell would use.
  const config::AppConfig& config() const override { return config::app_config(); }
  std::shared_ptr<AppHandle> handle() const override { return nullptr; }
  ResourceTable& resources() override { return resources_; }
  std::vector<std::string> window_labels() const override { return {}; }
  GtkWindow* window(std::string_view) const override { return nullptr; }
  WebKitWebView* web_view(std::string_view) const override { return nullptr; }
  bool add_menu_bar(std::string_view, GtkWidget*) override { return false; }
  ListenerRegistry* listeners(std::string_view) const override { return nullptr; }

 private:
  ResourceTable resources_;
};

// Reads a file of tab-separated columns; blank lines and lines starting with "#" are skipped.
// A line with another number of columns is reported as a failure.
struct Row {
  // Counts from 1 and includes skipped lines, so a failure message points at the line as an editor
  // shows it.
  int line = 0;
  std::vector<std::string> cols;
};
// Failures here are non-fatal and the good rows are still returned. The check for an empty result
// matters because callers loop over the rows: with a missing or comment-only file those loops
// would have nothing to compare.
std::vector<Row> read_rows(const std::string& path, std::size_t columns) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::vector<Row> rows;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    Row row{line, {}};
    std::stringstream ss(text);
    // An empty column in the middle is kept, so "a", tab, tab, "b" gives three columns. An empty
    // last column is lost: a line that ends in a tab comes out one short and is reported.
    for (std::string col; std::getline(ss, col, '\t');) row.cols.push_back(col);
    if (row.cols.size() != columns) {
      ADD_FAILURE() << path << ":" << line << ": expected " << columns << " columns";
      continue;
    }
    rows.push_back(std::move(row));
  }
  EXPECT_FALSE(rows.empty()) << "nothing in " << path;
  return rows;
}

// Builds the groups and the authorizer once for the whole suite, since the tests only read them.
// Tests go through groups() and authorizer() and must not change what is behind the pointers.
class Declared : public ::testing::Test {
 protected:
  using Built = Result<std::shared_ptr<const acl::PermissionAuthorizer>>;

  static void SetUpTestSuite() {
    // The host comes first because the groups keep a reference to it; TearDownTestSuite deletes in
    // the reverse order.
    host_ = new NoWindows;
    groups_ = new std::vector<CommandGroup>(host::command_groups(*host_, {shell::application_commands()}));
    const config::BuildSettings& s = config::build_settings();
    // Kept as a Result, not unwrapped, so that a failed build is reported with its error by SetUp.
    built_ = new Built(config::build_authorizer(*groups_, s.app_host, s.service_domain));
  }
  static void TearDownTestSuite() {
    delete built_;
    delete groups_;
    delete host_;
  }
  // A fatal failure here keeps the test body from running, which is what lets authorizer() call
  // value() without a check of its own.
  void SetUp() override { ASSERT_TRUE(*built_) << built_->error(); }

  static const std::vector<CommandGroup>& groups() { return *groups_; }
  static const acl::PermissionAuthorizer& authorizer() { return *built_->value(); }

  static inline NoWindows* host_ = nullptr;
  static inline std::vector<CommandGroup>* groups_ = nullptr;
  static inline Built* built_ = nullptr;
};

// The panel page falls under the https patterns; its path and query must not get in the way of the
// match. The placeholder below has the program's own scheme, so only the LocalPages entry can let
// it in.
const Caller kPanel{"main", "main", "https://app.quelt.io/app/plotmark?standalone=1"};
const Caller kPlaceholder{"main", "main", "quelt://localhost/index.html"};

TEST_F(Declared, CommandsMatchTheCommandTableBothWays) {
  struct Entry {
    std::string group;
    bool granted;
    // Compares group and grant together, so a command that moved to another group fails just like
    // one whose grant changed.
    bool operator==(const Entry&) const = default;
  };
  std::map<std::string, Entry> expected;
  for (const Row& r : read_rows(COMMAND_TABLE, 3)) {
    ASSERT_TRUE(r.cols[2] == "granted" || r.cols[2] == "not granted") << COMMAND_TABLE << ":" << r.line;
    // The command name alone is the key, so one name may appear only once across all groups, in
    // the table as in the code.
    EXPECT_TRUE(expected.emplace(r.cols[1], Entry{r.cols[0], r.cols[2] == "granted"}).second)
        << COMMAND_TABLE << ":" << r.line << ": " << r.cols[1] << " twice";
  }
  std::map<std::string, Entry> declared;
  for (const CommandGroup& g : groups()) {
    for (const Command& c : g.commands()) {
      // The application's group has an empty id; the table spells it "application".
      EXPECT_TRUE(declared.emplace(c.name, Entry{g.id().empty() ? "application" : g.id(), c.granted}).second)
          << c.name << " declared twice";
    }
  }
  for (const auto& [name, e] : expected) {
    auto it = declared.find(name);
    if (it == declared.end()) {
      ADD_FAILURE() << name << " is in the command table but not declared";
    } else {
      EXPECT_EQ(it->second, e) << name << ": declared in " << it->second.group << (it->second.granted ? "" : " not")
                               << " granted";
    }
  }
  // The loop above finds table rows without a declaration; this one finds declarations without a
  // row.
  for (const auto& [name, e] : declared) EXPECT_TRUE(expected.count(name)) << name << " is not in the command table";

  std::size_t granted = 0;
  for (const auto& [name, e] : expected) granted += e.granted;
  // Fixed totals, 98 granted and 70 not, 168 in all. Adding a command to both the code and the
  // table still fails here until the number is changed on purpose.
  EXPECT_EQ(granted, 98u);
  EXPECT_EQ(expected.size() - granted, 70u);
}

// A granted command without code would be let through and then not found; a command with
// code that no default set grants would be code no page can reach.
TEST_F(Declared, CommandsHaveCodeExactlyWhenGranted) {
  for (const CommandGroup& g : groups()) {
    for (const Command& c : g.commands()) EXPECT_EQ(static_cast<bool>(c.run), c.granted) << c.name;
  }
}

TEST_F(Declared, PermissionTableGrantsTheGrantedCommandsWithThreeEntriesEach) {
  const acl::CommandPermissionTable& t = authorizer().table();
  EXPECT_TRUE(t.denied.empty());
  std::set<std::string> granted;
  for (const CommandGroup& g : groups()) {
    for (const Command& c : g.commands()) {
      if (c.granted) granted.insert(c.name);
    }
  }
  std::set<std::string> allowed;
  for (const auto& [command, entries] : t.allowed) allowed.insert(command);
  // Equality of the two sets covers both directions: a granted command without a table entry, and
  // an entry for a command that is not granted.
  EXPECT_EQ(allowed, granted);

  for (const auto& [command, entries] : t.allowed) {
    SCOPED_TRACE(command);
    // Fatal, because the checks below index entries 0 to 2.
    ASSERT_EQ(entries.size(), 3u);
    for (const acl::GrantEntry& e : entries) {
      EXPECT_EQ(e.window_pattern, "main");
      EXPECT_TRUE(e.webview_patterns.empty());
      EXPECT_FALSE(e.scope.has_value());
    }
    // The order is part of the check: local pages, then the application's host, then the wildcard
    // for the service domain.
    EXPECT_TRUE(std::holds_alternative<acl::LocalPages>(entries[0].origin));
    // Must stop the test on a mismatch, since std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<url::UrlPattern>(entries[1].origin));
    EXPECT_EQ(std::get<url::UrlPattern>(entries[1].origin).text(), "https://app.quelt.io");
    ASSERT_TRUE(std::holds_alternative<url::UrlPattern>(entries[2].origin));
    EXPECT_EQ(std::get<url::UrlPattern>(entries[2].origin).text(), "https://*.quelt.io");
  }
}

TEST_F(Declared, PanelAndPlaceholderMayCallEveryGrantedCommandAndNoOther) {
  for (const CommandGroup& g : groups()) {
    for (const Command& c : g.commands()) {
      // Comparing with c.granted, not with true, makes the same loop prove that commands without a
      // grant are refused.
      EXPECT_EQ(authorizer().allows(c.name, kPanel), c.granted) << c.name;
      EXPECT_EQ(authorizer().allows(c.name, kPlaceholder), c.granted) << c.name;
    }
  }
}

TEST_F(Declared, AccessDecisionsOfTheCasesFile) {
  const char* env = std::getenv("ACL_CASES");
  // An ACL_CASES that is set but empty counts as unset and falls back to the path built into the
  // test.
  const std::string path = env != nullptr && *env != '\0' ? env : ACL_CASES_DEFAULT;
  for (const Row& r : read_rows(path, 4)) {
    const std::vector<std::string>& c = r.cols;
    // Without this check a misspelt verdict would be read as "refused" by the comparison below and
    // could pass unnoticed.
    if (c[3] != "allowed" && c[3] != "refused") {
      ADD_FAILURE() << path << ":" << r.line << ": expected allowed or refused";
      continue;
    }
    // Columns are command, window, page address and verdict. The one window name fills both label
    // fields of the Caller.
    EXPECT_EQ(authorizer().allows(c[0], Caller{c[1], c[1], c[2]}), c[3] == "allowed")
        << path << ":" << r.line << ": " << c[0] << " from window '" << c[1] << "' at <" << c[2] << ">";
  }
}

// The call path puts the permission check first: a refusal comes before the lookup and
// before the arguments are read.
TEST_F(Declared, CallPathRefusesBeforeLookupAndArguments) {
  StateRegistry state;
  const Dispatcher d(command_table(groups()), built_->value(), state, nullptr);
  EXPECT_EQ(d.dispatch("window_set_title", std::string_view("{}"), kPanel).error(),
            "Command window_set_title not allowed by ACL");
  // Neither the unknown name nor the malformed arguments may show in the answer: the caller gets
  // the same text as for a command that exists but is refused.
  EXPECT_EQ(d.dispatch("no_such", std::string_view("not json"), kPanel).error(),
            "Command no_such not allowed by ACL");
  // Plain http on localhost fits neither https pattern and is not a local page, although the
  // window label is right.
  const Caller dev_server{"main", "main", "http://localhost:1420/"};
  EXPECT_EQ(d.dispatch("tts_stop", std::string_view("not json"), dev_server).error(),
            "Command tts_stop not allowed by ACL");
  // The counterpart to the refusals: the same dispatcher and caller get through to the command's
  // code, so the errors above don't come from a dispatcher that refuses everything.
  const CommandResult name = d.dispatch("app_name", std::string_view("{}"), kPanel);
  ASSERT_TRUE(name.is_ok()) << name.error();
  EXPECT_EQ(name.value(), "Quelt-plotmark");
}

// The page API script names commands in its own functions; each must be one with code.
TEST_F(Declared, PageApiNamesOnlyRegisteredCommands) {
  std::ifstream in(PAGE_API_JS);
  ASSERT_TRUE(in.good()) << "cannot open " << PAGE_API_JS;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string script = ss.str();

  const CommandTable registered = command_table(groups());
  std::set<std::string> named;
  for (const CommandGroup& g : groups()) {
    // An empty id would give the prefix "_", which names no group.
    if (g.id().empty()) continue;
    // Any quoted word that begins with the group's name and an underscore.
    const std::string prefix = g.id().substr(g.id().find(':') + 1) + "_";
    // The prefix is what follows the first colon of the id, so "x:event" gives "event_"; an id
    // without a colon is used whole, because npos + 1 wraps to 0. The capture leaves out the
    // quotes, and the two quotes need not be of the same kind.
    const std::regex word("['\"`](" + prefix + "[a-z0-9_]+)['\"`]");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), word); it != std::sregex_iterator(); ++it) {
      named.insert((*it)[1].str());
    }
  }
  // Guards the loop below, which would pass with nothing to check if the pattern stopped matching
  // the script.
  EXPECT_TRUE(named.count("event_listen") && named.count("window_title")) << "the script's names were not found";
  for (const std::string& name : named) EXPECT_TRUE(registered.count(name)) << name << " is not a registered command";
}

}  // namespace
}  // namespace quelt
