#pragma once
// The permission data: the application's own permission group, the host's page API groups,
// the one capability the application declares, and the command permission table built from
// them at start-up. All of it is fixed when the program is built; no file is read.

#include "host/call/access.hpp"
#include "host/call/result.hpp"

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

// Base URL of the host's own scheme, under which it serves the asset table.
inline constexpr std::string_view kLocalBaseUrl = "quelt://localhost/";
inline constexpr std::string_view kCoreDefaultSet = "core:default";

// "allow-" or "deny-" and the command name with hyphens.
std::string permission_identifier(Effect effect, std::string_view command);

// The application's twelve permissions: allow and deny for each of its six commands.
const PermissionGroup& app_permission_group();

// The host's nine page API groups, each with allow and deny per command and a default set.
const std::vector<PermissionGroup>& host_permission_groups();

// The capability of the window `main`, for the given app host and service domain.
Capability main_capability(std::string_view app_host, std::string_view service_domain);

// Resolves every capability's permissions against the groups. Each allowed command gets one
// grant entry per window pattern and origin, the local pages first, then the remote
// patterns in order. Fails on an unknown permission reference or an unusable URL pattern.
Result<acl::CommandPermissionTable> build_permission_table(const PermissionGroup& app_group, const std::vector<PermissionGroup>& host_groups,
                                  const std::vector<Capability>& capabilities);

// The application's table: its group, the host's groups and main_capability().
Result<acl::CommandPermissionTable> build_permission_table(std::string_view app_host, std::string_view service_domain);

// The Authorizer for the host's call path, built from the application's table. The test
// host grants its own extra commands like the application's, through extra_app_commands.
Result<std::shared_ptr<const acl::PermissionAuthorizer>> build_authorizer(
    std::string_view app_host, std::string_view service_domain, const std::vector<std::string>& extra_app_commands = {});

// The same with the shipped build settings' app host and service domain.
Result<std::shared_ptr<const acl::PermissionAuthorizer>> build_authorizer();

}  // namespace quelt::config
