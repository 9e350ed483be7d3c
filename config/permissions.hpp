#pragma once
// The permission data: the permission groups that the declared commands form, the one
// capability the application declares, and the command permission table built from them at
// start-up. All of it is fixed when the program is built; no file is read.

#include "call/access.hpp"
#include "call/command.hpp"
#include "call/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::config {

enum class Effect { allow, deny };

struct Permission {
  std::string identifier;  // "allow-tts-speak", "deny-window-set-title"
  Effect effect;
  std::string command;  // the one command it allows or denies
};

struct PermissionGroup {
  std::string id;  // empty for the application's own group, "core:<group>" for the host's
  std::vector<Permission> permissions;
  std::optional<std::vector<std::string>> default_set;  // identifiers within the group
};

// A grant of permissions to the pages of some windows and origins. Permission references are
// "core:default" (the union of the host groups' default sets), "<group id>:default",
// "<group id>:<identifier>", or a bare identifier of the application's own group.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // window label globs
  std::vector<std::string> webviews;  // web view label globs
  bool local = false;                 // the application's own pages
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

inline constexpr std::string_view kCoreDefaultSet = "core:default";

// "allow-" or "deny-" and the command name with hyphens.
std::string permission_identifier(Effect effect, std::string_view command);

// The permission group a command group forms: the allow permissions of its commands, then
// their deny permissions, each in declaration order. A host group ("core:<group>") has a
// default set of the allow permissions of its granted commands; the application's own group
// (empty id) has none.
PermissionGroup permission_group(const CommandGroup& commands);

// The capability of the window `main`, for the given app host and service domain: the core
// default set and the allow permission of every granted command of the application's groups.
Capability main_capability(std::string_view app_host, std::string_view service_domain,
                           const std::vector<CommandGroup>& groups);

// Resolves every capability's permissions against the groups. Each allowed command gets one
// grant entry per window pattern and origin, the local pages first, then the remote
// patterns in order. Fails on an unknown permission reference or an unusable URL pattern.
Result<acl::CommandPermissionTable> build_permission_table(const PermissionGroup& app_group,
                                                           const std::vector<PermissionGroup>& host_groups,
                                                           const std::vector<Capability>& capabilities);

// The Authorizer for the host's call path, built from every declared command group: one
// permission group per host group, the application's groups together as its own group, and
// main_capability(). Fails when a command is declared twice.
Result<std::shared_ptr<const acl::PermissionAuthorizer>> build_authorizer(const std::vector<CommandGroup>& groups,
                                                                          std::string_view app_host,
                                                                          std::string_view service_domain);

}  // namespace quelt::config
