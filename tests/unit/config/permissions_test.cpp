// The permission data built from declared commands: the application's own group as the
// program declares it, and small host groups beside it. The program's whole table, with the
// host's built-in groups, is tested in tests/unit/main/commands_test.cpp.
#include "call/events.hpp"
#include "config/permissions.hpp"
#include "src/main/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::config {
namespace {

// Handler for commands declared in these tests, which look at permissions and never run a command.
CommandResult nothing(Invocation&) { return CommandResult::ok(); }

// The application's group and two host groups: the real events group, all granted, and a
// window group with one granted and one ungranted command.
std::vector<CommandGroup> declared() {
  // The tests pick these by index: 0 is the application's group, 1 the events, 2 the window. A
  // group put in front would shift them all.
  std::vector<CommandGroup> groups{shell::application_commands(), CommandGroup("core:event"),
                                   CommandGroup("core:window")};
  // A lookup that gives null is enough here, since no event command is run.
  add_event_commands(groups[1], [](std::string_view) { return nullptr; });
  groups[2]["window_title"] = nothing;
  // Declares the command without granting it: it still gets its permissions but stays out of the
  // default set.
  groups[2].not_granted({"window_set_title"});
  return groups;
}

// Builds the permission groups of the host alone. A group with an empty id belongs to the
// application, and build_permission_table takes that one as a separate argument.
std::vector<PermissionGroup> host_groups(const std::vector<CommandGroup>& declared) {
  std::vector<PermissionGroup> out;
  for (const CommandGroup& g : declared) {
    if (!g.id().empty()) out.push_back(permission_group(g));
  }
  return out;
}

// Six commands give twelve permissions, the allow ones first and then the deny ones in the same
// command order. The comparison goes by position, so a new application command needs a row in both
// halves.
TEST(PermissionData, ApplicationGroupIsTheTwelvePermissions) {
  const PermissionGroup g = permission_group(shell::application_commands());
  struct Row {
    const char* identifier;
    Effect effect;
    const char* command;
  };
  const Row expected[] = {
      {"allow-quelt-update-begin", Effect::allow, "quelt_update_begin"},
      {"allow-quelt-update-chunk", Effect::allow, "quelt_update_chunk"},
      {"allow-quelt-update-install", Effect::allow, "quelt_update_install"},
      {"allow-tts-available", Effect::allow, "tts_available"},
      {"allow-tts-speak", Effect::allow, "tts_speak"},
      {"allow-tts-stop", Effect::allow, "tts_stop"},
      {"deny-quelt-update-begin", Effect::deny, "quelt_update_begin"},
      {"deny-quelt-update-chunk", Effect::deny, "quelt_update_chunk"},
      {"deny-quelt-update-install", Effect::deny, "quelt_update_install"},
      {"deny-tts-available", Effect::deny, "tts_available"},
      {"deny-tts-speak", Effect::deny, "tts_speak"},
      {"deny-tts-stop", Effect::deny, "tts_stop"},
  };
  // Must stop the test on a mismatch, as the loop below indexes both lists with the same counter.
  ASSERT_EQ(g.permissions.size(), std::size(expected));
  for (std::size_t i = 0; i < g.permissions.size(); ++i) {
    EXPECT_EQ(g.permissions[i].identifier, expected[i].identifier);
    EXPECT_EQ(g.permissions[i].effect, expected[i].effect) << expected[i].identifier;
    EXPECT_EQ(g.permissions[i].command, expected[i].command) << expected[i].identifier;
  }
  // The application's group has no default set, so a capability has to name its permissions one by
  // one.
  EXPECT_FALSE(g.default_set.has_value());
}

// The ungranted window_set_title has both an allow and a deny permission like its neighbour; being
// ungranted shows only in the default set.
TEST(PermissionData, HostGroupHasAllowAndDenyPerCommandAndItsGrantedOnesAsDefaultSet) {
  const PermissionGroup g = permission_group(declared()[2]);
  EXPECT_EQ(g.id, "core:window");
  std::vector<std::string> identifiers;
  for (const Permission& p : g.permissions) {
    identifiers.push_back(p.identifier);
    EXPECT_EQ(p.identifier, permission_identifier(p.effect, p.command));
  }
  // "title" comes before "set-title", so the list is not sorted by name.
  EXPECT_EQ(identifiers, (std::vector<std::string>{"allow-window-title", "allow-window-set-title", "deny-window-title",
                                                   "deny-window-set-title"}));
  EXPECT_EQ(g.default_set, std::vector<std::string>{"allow-window-title"});
}

TEST(PermissionData, IdentifiersUseHyphens) {
  EXPECT_EQ(permission_identifier(Effect::allow, "window_set_title"), "allow-window-set-title");
  EXPECT_EQ(permission_identifier(Effect::deny, "tts_speak"), "deny-tts-speak");
}

// The capability names the host groups' grants together as core:default and then lists the
// application's allow permissions singly. The remote patterns are the app host itself and a
// wildcard for names below the service domain, while the local flag covers the program's own
// pages.
TEST(Capability, MainWindowPagesOfTheAppHostAndServiceDomain) {
  const Capability c = main_capability("app.quelt.io", "quelt.io", declared());
  EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(c.webviews.empty());
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.remote_urls, (std::vector<std::string>{"https://app.quelt.io", "https://*.quelt.io"}));
  EXPECT_EQ(c.permissions,
            (std::vector<std::string>{"core:default", "allow-quelt-update-begin", "allow-quelt-update-chunk",
                                      "allow-quelt-update-install", "allow-tts-available", "allow-tts-speak",
                                      "allow-tts-stop"}));
}

// Commands of a further application group, like the test host's, are granted with the
// application's own.
TEST(Capability, GrantsTheGrantedCommandsOfEveryApplicationGroup) {
  std::vector<CommandGroup> groups = declared();
  // Created without an id, which makes it a further application group. The reference is good only
  // until the vector grows again.
  CommandGroup& extra = groups.emplace_back();
  extra["bench_noop"] = nothing;
  extra.not_granted({"bench_hidden"});
  const Capability c = main_capability("app.quelt.io", "quelt.io", groups);
  EXPECT_EQ(c.permissions.back(), "allow-bench-noop");
  // Eight is core:default, the application's six and bench_noop; bench_hidden is declared but adds
  // nothing.
  EXPECT_EQ(c.permissions.size(), 8u);

  const auto built = build_authorizer(groups, "app.quelt.io", "quelt.io");
  ASSERT_TRUE(built) << built.error();
  const Caller panel{"main", "main", "https://app.quelt.io/app/plotmark?standalone=1"};
  EXPECT_TRUE(built.value()->allows("bench_noop", panel));
  EXPECT_FALSE(built.value()->allows("bench_hidden", panel));
  EXPECT_TRUE(built.value()->allows("tts_speak", panel));
  EXPECT_TRUE(built.value()->allows("event_emit", panel));
  EXPECT_TRUE(built.value()->allows("window_title", panel));
  EXPECT_FALSE(built.value()->allows("window_set_title", panel));
}

// The host is given in mixed case and still matches the lower-case URL. The wildcard spans several
// labels, as in a.b.example.org, but does not cover the bare example.org. Hosts come from the
// arguments alone, so app.quelt.io is refused here, while the local page is allowed whatever the
// host.
TEST(PermissionTable, BuiltForOtherHostAndDomain) {
  const auto built = build_authorizer(declared(), "Panel.Example.org", "example.org");
  ASSERT_TRUE(built) << built.error();
  auto allows = [&](std::string_view url) { return built.value()->allows("tts_speak", Caller{"main", "main", url}); };
  EXPECT_TRUE(allows("https://panel.example.org/"));
  EXPECT_TRUE(allows("https://a.b.example.org/x"));
  EXPECT_FALSE(allows("https://example.org/"));
  EXPECT_FALSE(allows("https://app.quelt.io/"));
  EXPECT_TRUE(allows("quelt://localhost/index.html"));
}

// Mistakes in the declared data fail the build with an error instead of giving a table that lacks
// something.
TEST(PermissionTable, BuildFailsOnUnknownPermissionBadPatternOrCommandDeclaredTwice) {
  const std::vector<CommandGroup> groups = declared();
  const PermissionGroup app = permission_group(groups[0]);
  Capability cap = main_capability("app.quelt.io", "quelt.io", groups);
  cap.permissions.push_back("allow-tts-shout");
  const auto built = build_permission_table(app, host_groups(groups), {cap});
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("allow-tts-shout"), std::string::npos) << built.error();

  for (const char* ref : {"core:window:allow-tts-speak", "core:nothing:default", "core:window:", "core:app",
                          "allow-window-title"}) {
    cap = main_capability("app.quelt.io", "quelt.io", groups);
    // Replaces the whole list, so a failure can come only from this reference. The cases are a
    // permission of another group, an unknown group, an empty name after the group, a name that is
    // no group here, and a host permission without its group prefix.
    cap.permissions = {ref};
    EXPECT_FALSE(build_permission_table(app, host_groups(groups), {cap})) << ref;
  }

  // The host and the domain must both be present, and the host must still form a valid pattern:
  // "x" cannot stand as a port.
  EXPECT_FALSE(build_authorizer(groups, "", "quelt.io"));
  EXPECT_FALSE(build_authorizer(groups, "app.quelt.io", ""));
  EXPECT_FALSE(build_authorizer(groups, "app.quelt.io:x", "quelt.io"));

  // One command from the application's group, one ungranted and one from the events group: a name
  // must be unique across groups, even where the second declaration grants nothing.
  for (const char* twice : {"tts_speak", "window_set_title", "event_emit"}) {
    std::vector<CommandGroup> doubled = groups;
    doubled.emplace_back("core:other").not_granted({twice});
    const auto b = build_authorizer(doubled, "app.quelt.io", "quelt.io");
    ASSERT_FALSE(b) << twice;
    EXPECT_EQ(b.error(), "command " + std::string(twice) + " is declared twice");
  }
}

// A reference to a host permission carries its group id, as in core:window:allow-window-set-title,
// and an application permission stands bare. Naming window_set_title directly allows it although
// its group leaves it ungranted.
TEST(PermissionTable, GroupReferencesAndDuplicateGrants) {
  const std::vector<CommandGroup> groups = declared();
  Capability cap = main_capability("app.quelt.io", "quelt.io", groups);
  cap.permissions = {"core:window:allow-window-set-title", "core:event:default", "core:event:allow-event-emit",
                     "deny-tts-speak"};
  const auto built = build_permission_table(permission_group(groups[0]), host_groups(groups), {cap});
  ASSERT_TRUE(built) << built.error();
  std::vector<std::string> allowed;
  for (const auto& [command, entries] : built.value().allowed) {
    allowed.push_back(command);
    // Three entries match the capability's local pages and its two remote patterns. event_emit is
    // granted twice, by the default set and by name, and still has three, not six.
    EXPECT_EQ(entries.size(), 3u) << command;
  }
  EXPECT_EQ(allowed, (std::vector<std::string>{"event_emit", "event_emit_to", "event_listen", "event_unlisten",
                                               "window_set_title"}));
  // A deny permission fills the denied table and leaves the allowed one alone, so tts_speak is
  // missing from the list above.
  ASSERT_EQ(built.value().denied.size(), 1u);
  EXPECT_EQ(built.value().denied.begin()->first, "tts_speak");
}

}  // namespace
}  // namespace quelt::config
