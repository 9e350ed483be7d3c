#include "config/permissions.hpp"
#include "host/call/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quelt::config {
namespace {

const std::vector<std::string> kAppCommands = {"tts_available",      "tts_speak",          "tts_stop",
                                               "quelt_update_begin", "quelt_update_chunk", "quelt_update_install"};

const PermissionGroup* host_group(std::string_view id) {
  for (const PermissionGroup& g : host_permission_groups())
    if (g.id == id) return &g;
  return nullptr;
}

const Permission* find(const PermissionGroup& g, std::string_view identifier) {
  for (const Permission& p : g.permissions)
    if (p.identifier == identifier) return &p;
  return nullptr;
}

bool in_default_set(const PermissionGroup& g, std::string_view identifier) {
  return g.default_set && std::find(g.default_set->begin(), g.default_set->end(), identifier) != g.default_set->end();
}

TEST(PermissionData, ApplicationGroupIsTheTwelvePermissions) {
  const PermissionGroup& g = app_permission_group();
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
  ASSERT_EQ(g.permissions.size(), std::size(expected));
  for (std::size_t i = 0; i < g.permissions.size(); ++i) {
    EXPECT_EQ(g.permissions[i].identifier, expected[i].identifier);
    EXPECT_EQ(g.permissions[i].effect, expected[i].effect) << expected[i].identifier;
    EXPECT_EQ(g.permissions[i].command, expected[i].command) << expected[i].identifier;
  }
  EXPECT_FALSE(g.default_set.has_value());
}

TEST(PermissionData, HostGroupsPairAllowAndDenyPerCommand) {
  const std::map<std::string, std::size_t> granted = {
      {"core:app", 8},      {"core:event", 4}, {"core:window", 28}, {"core:webview", 4}, {"core:path", 8},
      {"core:image", 5},    {"core:resource", 1}, {"core:menu", 22}, {"core:tray", 12},
  };
  const std::map<std::string, std::string> prefix = {
      {"core:app", "app_"},     {"core:event", "event_"},       {"core:window", "window_"},
      {"core:webview", "webview_"}, {"core:path", "path_"},     {"core:image", "image_"},
      {"core:resource", "resource_"}, {"core:menu", "menu_"},   {"core:tray", "tray_"},
  };
  ASSERT_EQ(host_permission_groups().size(), 9u);
  std::size_t total = 0;
  std::set<std::string> commands_everywhere;
  for (const PermissionGroup& g : host_permission_groups()) {
    SCOPED_TRACE(g.id);
    ASSERT_TRUE(granted.count(g.id));
    ASSERT_TRUE(g.default_set.has_value());
    EXPECT_EQ(g.default_set->size(), granted.at(g.id));
    total += g.default_set->size();

    std::map<std::string, int> allow, deny;
    std::set<std::string> identifiers;
    for (const Permission& p : g.permissions) {
      EXPECT_TRUE(identifiers.insert(p.identifier).second) << "duplicate " << p.identifier;
      EXPECT_TRUE(p.command.starts_with(prefix.at(g.id))) << p.command;
      EXPECT_EQ(p.identifier, permission_identifier(p.effect, p.command));
      (p.effect == Effect::allow ? allow : deny)[p.command]++;
      commands_everywhere.insert(p.command);
    }
    EXPECT_EQ(allow, deny) << "every command has exactly one allow and one deny permission";
    for (const auto& [command, n] : allow) EXPECT_EQ(n, 1) << command;
    for (const std::string& id : *g.default_set) {
      const Permission* p = find(g, id);
      ASSERT_NE(p, nullptr) << id;
      EXPECT_EQ(p->effect, Effect::allow) << id;
    }
  }
  EXPECT_EQ(total, 92u);
  for (const std::string& c : kAppCommands) EXPECT_FALSE(commands_everywhere.count(c)) << c;
}

TEST(PermissionData, IdentifiersUseHyphens) {
  EXPECT_EQ(permission_identifier(Effect::allow, "window_set_title"), "allow-window-set-title");
  EXPECT_EQ(permission_identifier(Effect::deny, "tts_speak"), "deny-tts-speak");
}

TEST(PermissionData, ChangingCommandsExistButAreNotInTheDefaultSets) {
  const std::pair<const char*, const char*> not_granted[] = {
      {"core:window", "window_create"},      {"core:window", "window_close"},
      {"core:window", "window_destroy"},     {"core:window", "window_set_title"},
      {"core:window", "window_set_size"},    {"core:window", "window_maximize"},
      {"core:window", "window_toggle_maximize"}, {"core:window", "window_start_dragging"},
      {"core:app", "app_show"},              {"core:app", "app_hide"},
      {"core:app", "app_set_theme"},         {"core:webview", "webview_create"},
      {"core:webview", "webview_print"},     {"core:webview", "webview_clear_all_browsing_data"},
  };
  for (const auto& [group, command] : not_granted) {
    const PermissionGroup* g = host_group(group);
    ASSERT_NE(g, nullptr) << group;
    const std::string allow = permission_identifier(Effect::allow, command);
    EXPECT_NE(find(*g, allow), nullptr) << allow;
    EXPECT_NE(find(*g, permission_identifier(Effect::deny, command)), nullptr) << command;
    EXPECT_FALSE(in_default_set(*g, allow)) << allow;
  }
}

TEST(Capability, MainWindowPagesOfTheAppHostAndServiceDomain) {
  const Capability c = main_capability("app.quelt.io", "quelt.io");
  EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(c.webviews.empty());
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.remote_urls, (std::vector<std::string>{"https://app.quelt.io", "https://*.quelt.io"}));
  EXPECT_EQ(c.permissions,
            (std::vector<std::string>{"core:default", "allow-quelt-update-begin", "allow-quelt-update-chunk",
                                      "allow-quelt-update-install", "allow-tts-available", "allow-tts-speak",
                                      "allow-tts-stop"}));
}

TEST(PermissionTable, NinetyEightCommandsWithThreeGrantsEach) {
  const auto built = build_permission_table("app.quelt.io", "quelt.io");
  ASSERT_TRUE(built) << built.error();
  const acl::CommandPermissionTable& t = built.value();
  EXPECT_TRUE(t.denied.empty());

  std::set<std::string> expected(kAppCommands.begin(), kAppCommands.end());
  for (const PermissionGroup& g : host_permission_groups())
    for (const std::string& id : *g.default_set) expected.insert(find(g, id)->command);
  ASSERT_EQ(expected.size(), 98u);
  std::set<std::string> actual;
  for (const auto& [command, entries] : t.allowed) actual.insert(command);
  EXPECT_EQ(actual, expected);

  for (const auto& [command, entries] : t.allowed) {
    SCOPED_TRACE(command);
    ASSERT_EQ(entries.size(), 3u);
    for (const acl::GrantEntry& e : entries) {
      EXPECT_EQ(e.window_pattern, "main");
      EXPECT_TRUE(e.webview_patterns.empty());
      EXPECT_FALSE(e.scope.has_value());
    }
    EXPECT_TRUE(std::holds_alternative<acl::LocalPages>(entries[0].origin));
    ASSERT_TRUE(std::holds_alternative<acl::UrlPattern>(entries[1].origin));
    EXPECT_EQ(std::get<acl::UrlPattern>(entries[1].origin).text(), "https://app.quelt.io");
    ASSERT_TRUE(std::holds_alternative<acl::UrlPattern>(entries[2].origin));
    EXPECT_EQ(std::get<acl::UrlPattern>(entries[2].origin).text(), "https://*.quelt.io");
  }
}

TEST(PermissionTable, EveryGrantedCommandFromPanelAndPlaceholderAndNoOther) {
  const auto built = build_authorizer("app.quelt.io", "quelt.io");
  ASSERT_TRUE(built) << built.error();
  const Caller panel{"main", "main", "https://app.quelt.io/app/plotmark?standalone=1"};
  const Caller placeholder{"main", "main", "quelt://localhost/index.html"};
  for (const PermissionGroup& g : host_permission_groups()) {
    for (const Permission& p : g.permissions) {
      if (p.effect != Effect::allow) continue;
      const bool granted = in_default_set(g, p.identifier);
      EXPECT_EQ(built.value()->allows(p.command, panel), granted) << p.command;
      EXPECT_EQ(built.value()->allows(p.command, placeholder), granted) << p.command;
    }
  }
  for (const std::string& c : kAppCommands) {
    EXPECT_TRUE(built.value()->allows(c, panel)) << c;
    EXPECT_TRUE(built.value()->allows(c, placeholder)) << c;
  }
}

TEST(PermissionTable, BuiltForOtherHostAndDomain) {
  const auto built = build_authorizer("Panel.Example.org", "example.org");
  ASSERT_TRUE(built) << built.error();
  auto allows = [&](std::string_view url) { return built.value()->allows("tts_speak", Caller{"main", "main", url}); };
  EXPECT_TRUE(allows("https://panel.example.org/"));
  EXPECT_TRUE(allows("https://a.b.example.org/x"));
  EXPECT_FALSE(allows("https://example.org/"));
  EXPECT_FALSE(allows("https://app.quelt.io/"));
  EXPECT_TRUE(allows("quelt://localhost/index.html"));
}

TEST(PermissionTable, BuildFailsOnUnknownPermissionOrBadPattern) {
  Capability cap = main_capability("app.quelt.io", "quelt.io");
  cap.permissions.push_back("allow-tts-shout");
  auto built = build_permission_table(app_permission_group(), host_permission_groups(), {cap});
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("allow-tts-shout"), std::string::npos) << built.error();

  for (const char* ref : {"core:window:allow-tts-speak", "core:nothing:default", "core:window:", "core:app"}) {
    cap = main_capability("app.quelt.io", "quelt.io");
    cap.permissions = {ref};
    EXPECT_FALSE(build_permission_table(app_permission_group(), host_permission_groups(), {cap})) << ref;
  }

  EXPECT_FALSE(build_permission_table("", "quelt.io"));
  EXPECT_FALSE(build_permission_table("app.quelt.io", ""));
  EXPECT_FALSE(build_authorizer("app.quelt.io:x", "quelt.io"));
}

TEST(PermissionTable, GroupReferencesAndDuplicateGrants) {
  Capability cap = main_capability("app.quelt.io", "quelt.io");
  cap.permissions = {"core:window:allow-window-set-title", "core:event:default", "core:event:allow-event-emit",
                     "deny-tts-speak"};
  const auto built = build_permission_table(app_permission_group(), host_permission_groups(), {cap});
  ASSERT_TRUE(built) << built.error();
  std::vector<std::string> allowed;
  for (const auto& [command, entries] : built.value().allowed) {
    allowed.push_back(command);
    EXPECT_EQ(entries.size(), 3u) << command;
  }
  EXPECT_EQ(allowed, (std::vector<std::string>{"event_emit", "event_emit_to", "event_listen", "event_unlisten",
                                               "window_set_title"}));
  ASSERT_EQ(built.value().denied.size(), 1u);
  EXPECT_EQ(built.value().denied.begin()->first, "tts_speak");
}

// The host's call path puts the Authorizer first: a refusal comes before the lookup.
TEST(PermissionTable, DispatcherRefusesBeforeLookup) {
  const auto built = build_authorizer("app.quelt.io", "quelt.io");
  ASSERT_TRUE(built);
  int ran = 0;
  CommandTable commands;
  for (const char* name : {"tts_stop", "window_set_title"}) {
    commands[name] = [&ran](Invocation&) {
      ++ran;
      return CommandResult::ok();
    };
  }
  StateRegistry state;
  const Dispatcher d(std::move(commands), built.value(), state, nullptr);
  const Caller panel{"main", "main", "https://app.quelt.io/app/plotmark?standalone=1"};
  auto call = [&](std::string_view command, std::string_view args, const Caller& caller) {
    return d.dispatch(command, args, caller);
  };

  EXPECT_EQ(call("window_set_title", "{}", panel).error(), "Command window_set_title not allowed by ACL");
  EXPECT_EQ(call("no_such", "not json", panel).error(), "Command no_such not allowed by ACL");
  EXPECT_EQ(call("tts_stop", "{}", Caller{"main", "main", "http://localhost:1420/"}).error(),
            "Command tts_stop not allowed by ACL");
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(call("window_title", "{}", panel).error(), "Command window_title not found");
  EXPECT_TRUE(call("tts_stop", "{}", panel).is_ok());
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace quelt::config
