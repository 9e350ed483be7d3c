#include "config/permissions.hpp"

#include "config/schemes.hpp"

#include <set>
#include <tuple>
#include <utility>

namespace quelt::config {

namespace {

// The permission group of these commands: allow permissions of every command, then deny
// permissions, each in declaration order; with a default set of the granted ones when the
// group has one.
PermissionGroup permissions_of(std::string id, const std::vector<const Command*>& commands, bool has_default_set) {
  PermissionGroup group{std::move(id), {}, std::nullopt};
  for (Effect effect : {Effect::allow, Effect::deny}) {
    for (const Command* c : commands) {
      group.permissions.push_back({permission_identifier(effect, c->name), effect, c->name});
    }
  }
  if (has_default_set) {
    group.default_set.emplace();
    for (const Command* c : commands) {
      if (c->granted) group.default_set->push_back(permission_identifier(Effect::allow, c->name));
    }
  }
  return group;
}

std::vector<const Command*> commands_of(const CommandGroup& group) {
  std::vector<const Command*> out;
  for (const Command& c : group.commands()) out.push_back(&c);
  return out;
}

const Permission* find_permission(const PermissionGroup& group, std::string_view identifier) {
  for (const Permission& p : group.permissions) {
    if (p.identifier == identifier) return &p;
  }
  return nullptr;
}

// The permissions a reference stands for; false when it names nothing.
bool resolve(std::string_view ref, const PermissionGroup& app_group, const std::vector<PermissionGroup>& host_groups,
             std::vector<const Permission*>& out) {
  auto add_default_set = [&](const PermissionGroup& g) {
    if (!g.default_set) return false;
    for (const std::string& id : *g.default_set) {
      const Permission* p = find_permission(g, id);
      if (p == nullptr) return false;
      out.push_back(p);
    }
    return true;
  };
  if (ref == kCoreDefaultSet) {
    for (const PermissionGroup& g : host_groups) {
      if (!add_default_set(g)) return false;
    }
    return true;
  }
  for (const PermissionGroup& g : host_groups) {
    if (!ref.starts_with(g.id) || ref.size() <= g.id.size() || ref[g.id.size()] != ':') continue;
    const std::string_view rest = ref.substr(g.id.size() + 1);
    if (rest == "default") return add_default_set(g);
    const Permission* p = find_permission(g, rest);
    if (p == nullptr) return false;
    out.push_back(p);
    return true;
  }
  const Permission* p = find_permission(app_group, ref);
  if (p == nullptr) return false;
  out.push_back(p);
  return true;
}

}  // namespace

std::string permission_identifier(Effect effect, std::string_view command) {
  std::string id = effect == Effect::allow ? "allow-" : "deny-";
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

PermissionGroup permission_group(const CommandGroup& commands) {
  return permissions_of(commands.id(), commands_of(commands), !commands.id().empty());
}

Capability main_capability(std::string_view app_host, std::string_view service_domain,
                           const std::vector<CommandGroup>& groups) {
  Capability c;
  c.identifier = "main-window";
  c.description = "The main window's pages: the host's default page API and the application's commands";
  c.windows = {"main"};
  c.local = true;
  c.remote_urls = {"https://" + std::string(app_host), "https://*." + std::string(service_domain)};
  c.permissions.emplace_back(kCoreDefaultSet);
  for (const CommandGroup& g : groups) {
    if (!g.id().empty()) continue;
    for (const Command& command : g.commands()) {
      if (command.granted) c.permissions.push_back(permission_identifier(Effect::allow, command.name));
    }
  }
  return c;
}

Result<acl::CommandPermissionTable> build_permission_table(const PermissionGroup& app_group, const std::vector<PermissionGroup>& host_groups,
                                  const std::vector<Capability>& capabilities) {
  using Built = Result<acl::CommandPermissionTable>;
  acl::CommandPermissionTable table;
  // A command granted twice by one capability still gets that capability's entries once.
  std::set<std::tuple<std::size_t, Effect, std::string>> granted;
  for (std::size_t ci = 0; ci < capabilities.size(); ++ci) {
    const Capability& cap = capabilities[ci];
    std::vector<acl::OriginRule> origins;
    if (cap.local) origins.emplace_back(acl::LocalPages{});
    for (const std::string& text : cap.remote_urls) {
      std::optional<url::UrlPattern> pattern = url::UrlPattern::parse(text);
      if (!pattern) return Built::error("capability " + cap.identifier + ": bad remote URL pattern " + text);
      origins.emplace_back(std::move(*pattern));
    }
    std::vector<std::string> window_patterns = cap.windows;
    if (window_patterns.empty() && !cap.webviews.empty()) window_patterns.emplace_back();
    std::vector<acl::GrantEntry> entries;
    for (const std::string& window : window_patterns) {
      for (const acl::OriginRule& origin : origins) {
        entries.push_back(acl::GrantEntry{window, cap.webviews, origin, std::nullopt});
      }
    }

    std::vector<const Permission*> permissions;
    for (const std::string& ref : cap.permissions) {
      if (!resolve(ref, app_group, host_groups, permissions)) {
        return Built::error("capability " + cap.identifier + ": unknown permission " + ref);
      }
    }
    for (const Permission* p : permissions) {
      if (!granted.emplace(ci, p->effect, p->command).second) continue;
      acl::GrantMap& map = p->effect == Effect::allow ? table.allowed : table.denied;
      std::vector<acl::GrantEntry>& list = map[p->command];
      list.insert(list.end(), entries.begin(), entries.end());
    }
  }
  return Built::ok(std::move(table));
}

Result<std::shared_ptr<const acl::PermissionAuthorizer>> build_authorizer(const std::vector<CommandGroup>& groups,
                                                                          std::string_view app_host,
                                                                          std::string_view service_domain) {
  using Built = Result<std::shared_ptr<const acl::PermissionAuthorizer>>;
  std::set<std::string_view> declared;
  std::vector<const Command*> app_commands;
  std::vector<PermissionGroup> host_groups;
  for (const CommandGroup& g : groups) {
    for (const Command& c : g.commands()) {
      if (!declared.insert(c.name).second) return Built::error("command " + c.name + " is declared twice");
    }
    if (g.id().empty()) {
      for (const Command* c : commands_of(g)) app_commands.push_back(c);
    } else {
      host_groups.push_back(permission_group(g));
    }
  }
  Result<acl::CommandPermissionTable> built = build_permission_table(
      permissions_of("", app_commands, false), host_groups, {main_capability(app_host, service_domain, groups)});
  if (!built) return Built::error(built.error());
  std::optional<url::Url> base = url::parse(kAppBaseUrl);
  if (!base) return Built::error("bad local base URL");
  return Built::ok(std::make_shared<const acl::PermissionAuthorizer>(std::move(built).value(), std::move(*base)));
}

}  // namespace quelt::config
