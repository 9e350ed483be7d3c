#include "config/permissions.hpp"

#include "config/config.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <tuple>
#include <utility>

namespace quelt::config {

namespace {

constexpr std::array<std::string_view, 6> kAppCommands = {
    "quelt_update_begin", "quelt_update_chunk", "quelt_update_install", "tts_available", "tts_speak", "tts_stop",
};

// One host page API group: the commands in its default set, then the others.
struct HostGroupData {
  std::string_view id;
  std::span<const std::string_view> granted;
  std::span<const std::string_view> not_granted;
};

constexpr std::string_view kAppGranted[] = {
    "app_name",        "app_version",
    "app_identifier",  "app_host_version",
    "app_bundle_type", "app_supports_multiple_windows",
    "app_listen",      "app_unlisten",
};
constexpr std::string_view kAppNotGranted[] = {
    "app_show",          "app_hide", "app_fetch_data_store_identifiers", "app_remove_data_store",
    "app_default_window_icon", "app_set_theme", "app_set_dock_visibility",
};

constexpr std::string_view kEventGranted[] = {"event_emit", "event_emit_to", "event_listen", "event_unlisten"};

constexpr std::string_view kImageGranted[] = {"image_new", "image_from_bytes", "image_from_path", "image_rgba",
                                              "image_size"};

constexpr std::string_view kMenuGranted[] = {
    "menu_new",
    "menu_create_default",
    "menu_append",
    "menu_prepend",
    "menu_insert",
    "menu_remove",
    "menu_remove_at",
    "menu_items",
    "menu_get",
    "menu_popup",
    "menu_set_as_app_menu",
    "menu_set_as_window_menu",
    "menu_set_as_windows_menu_for_nsapp",
    "menu_set_as_help_menu_for_nsapp",
    "menu_text",
    "menu_set_text",
    "menu_is_enabled",
    "menu_set_enabled",
    "menu_is_checked",
    "menu_set_checked",
    "menu_set_accelerator",
    "menu_set_icon",
};

constexpr std::string_view kPathGranted[] = {
    "path_resolve_directory", "path_resolve",  "path_normalize", "path_join",
    "path_dirname",           "path_extname",  "path_basename",  "path_is_absolute",
};

constexpr std::string_view kResourceGranted[] = {"resource_close"};

// tray_set_menu_on_left_click is a second name for tray_set_show_menu_on_left_click.
constexpr std::string_view kTrayGranted[] = {
    "tray_new",
    "tray_get_by_id",
    "tray_remove_by_id",
    "tray_set_icon",
    "tray_set_icon_as_template",
    "tray_set_menu",
    "tray_set_show_menu_on_left_click",
    "tray_set_menu_on_left_click",
    "tray_set_temp_dir_path",
    "tray_set_title",
    "tray_set_tooltip",
    "tray_set_visible",
};

constexpr std::string_view kWebviewGranted[] = {"webview_list", "webview_position", "webview_size",
                                                "webview_internal_toggle_devtools"};
constexpr std::string_view kWebviewNotGranted[] = {
    "webview_create",
    "webview_create_window",
    "webview_set_position",
    "webview_set_size",
    "webview_set_focus",
    "webview_set_zoom",
    "webview_set_background_color",
    "webview_set_auto_resize",
    "webview_close",
    "webview_hide",
    "webview_show",
    "webview_reparent",
    "webview_print",
    "webview_clear_all_browsing_data",
};

// The read-only queries, plus the host's own maximize toggle (used by its title bar code).
constexpr std::string_view kWindowGranted[] = {
    "window_list",
    "window_scale_factor",
    "window_inner_position",
    "window_outer_position",
    "window_inner_size",
    "window_outer_size",
    "window_is_fullscreen",
    "window_is_minimized",
    "window_is_maximized",
    "window_is_focused",
    "window_is_decorated",
    "window_is_resizable",
    "window_is_maximizable",
    "window_is_minimizable",
    "window_is_closable",
    "window_is_visible",
    "window_is_enabled",
    "window_is_always_on_top",
    "window_title",
    "window_theme",
    "window_current_monitor",
    "window_primary_monitor",
    "window_monitor_from_point",
    "window_available_monitors",
    "window_cursor_position",
    "window_activity_name",
    "window_scene_identifier",
    "window_internal_toggle_maximize",
};
constexpr std::string_view kWindowNotGranted[] = {
    "window_create",
    "window_close",
    "window_destroy",
    "window_show",
    "window_hide",
    "window_center",
    "window_set_focus",
    "window_minimize",
    "window_unminimize",
    "window_maximize",
    "window_unmaximize",
    "window_toggle_maximize",
    "window_set_title",
    "window_set_icon",
    "window_set_size",
    "window_set_min_size",
    "window_set_max_size",
    "window_set_size_constraints",
    "window_set_position",
    "window_set_decorations",
    "window_set_shadow",
    "window_set_effects",
    "window_set_background_color",
    "window_set_theme",
    "window_set_fullscreen",
    "window_set_always_on_top",
    "window_set_always_on_bottom",
    "window_set_resizable",
    "window_set_maximizable",
    "window_set_minimizable",
    "window_set_closable",
    "window_set_enabled",
    "window_set_focusable",
    "window_set_content_protected",
    "window_set_skip_taskbar",
    "window_set_visible_on_all_workspaces",
    "window_set_title_bar_style",
    "window_set_cursor_grab",
    "window_set_cursor_icon",
    "window_set_cursor_position",
    "window_set_cursor_visible",
    "window_set_ignore_cursor_events",
    "window_set_badge_count",
    "window_set_badge_label",
    "window_set_overlay_icon",
    "window_set_progress_bar",
    "window_start_dragging",
    "window_start_resize_dragging",
    "window_request_user_attention",
};

constexpr HostGroupData kHostGroups[] = {
    {"core:app", kAppGranted, kAppNotGranted},
    {"core:event", kEventGranted, {}},
    {"core:image", kImageGranted, {}},
    {"core:menu", kMenuGranted, {}},
    {"core:path", kPathGranted, {}},
    {"core:resource", kResourceGranted, {}},
    {"core:tray", kTrayGranted, {}},
    {"core:webview", kWebviewGranted, kWebviewNotGranted},
    {"core:window", kWindowGranted, kWindowNotGranted},
};

// Allow permissions of every command, then deny permissions, each in command order.
std::vector<Permission> allow_and_deny(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  std::vector<Permission> out;
  for (Effect effect : {Effect::allow, Effect::deny}) {
    for (auto list : {a, b}) {
      for (std::string_view command : list) {
        out.push_back(Permission{permission_identifier(effect, command), effect, std::string(command)});
      }
    }
  }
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

const PermissionGroup& app_permission_group() {
  static const PermissionGroup group{"", allow_and_deny(kAppCommands, {}), std::nullopt};
  return group;
}

const std::vector<PermissionGroup>& host_permission_groups() {
  static const std::vector<PermissionGroup> groups = [] {
    std::vector<PermissionGroup> out;
    for (const HostGroupData& d : kHostGroups) {
      PermissionGroup g{std::string(d.id), allow_and_deny(d.granted, d.not_granted), std::vector<std::string>{}};
      for (std::string_view command : d.granted) g.default_set->push_back(permission_identifier(Effect::allow, command));
      out.push_back(std::move(g));
    }
    return out;
  }();
  return groups;
}

Capability main_capability(std::string_view app_host, std::string_view service_domain) {
  Capability c;
  c.identifier = "main-window";
  c.description = "The main window's pages: the host's default page API and the application's commands";
  c.windows = {"main"};
  c.local = true;
  c.remote_urls = {"https://" + std::string(app_host), "https://*." + std::string(service_domain)};
  c.permissions.emplace_back(kCoreDefaultSet);
  for (std::string_view command : kAppCommands) c.permissions.push_back(permission_identifier(Effect::allow, command));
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
      std::optional<acl::UrlPattern> pattern = acl::UrlPattern::parse(text);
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

Result<acl::CommandPermissionTable> build_permission_table(std::string_view app_host, std::string_view service_domain) {
  return build_permission_table(app_permission_group(), host_permission_groups(),
                                {main_capability(app_host, service_domain)});
}

Result<std::shared_ptr<const acl::PermissionAuthorizer>> build_authorizer(
    std::string_view app_host, std::string_view service_domain, const std::vector<std::string>& extra_app_commands) {
  using Built = Result<std::shared_ptr<const acl::PermissionAuthorizer>>;
  PermissionGroup group = app_permission_group();
  Capability capability = main_capability(app_host, service_domain);
  for (const std::string& command : extra_app_commands) {
    group.permissions.push_back({permission_identifier(Effect::allow, command), Effect::allow, command});
    group.permissions.push_back({permission_identifier(Effect::deny, command), Effect::deny, command});
    capability.permissions.push_back(permission_identifier(Effect::allow, command));
  }
  Result<acl::CommandPermissionTable> built = build_permission_table(group, host_permission_groups(), {capability});
  if (!built) return Built::error(built.error());
  std::optional<url::Url> base = url::parse(kLocalBaseUrl);
  if (!base) return Built::error("bad local base URL");
  return Built::ok(
      std::make_shared<const acl::PermissionAuthorizer>(std::move(built).value(), std::move(*base)));
}

Result<std::shared_ptr<const acl::PermissionAuthorizer>> build_authorizer() {
  const BuildSettings& s = build_settings();
  return build_authorizer(s.app_host, s.service_domain);
}

}  // namespace quelt::config
