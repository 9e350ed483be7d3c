#pragma once
// The application's fixed configuration: identity, package information, switches, its own
// pages and the default window icon. Everything here is fixed when the program is built.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quelt::config {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view pre;    // empty: no pre-release part
  std::string_view build;  // empty: no build part
};

struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Switches {
  bool global_page_api = true;
  std::optional<std::string_view> content_security_policy;  // none
  bool freeze_prototype = false;
  bool register_app_id = false;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// Build settings of the program entry.
struct BuildSettings {
  std::string_view panel_url;
  std::string_view window_title;
  std::string_view app_host;
  std::string_view service_domain;
  // Origins besides the panel's that may be the window's top-level document (sign-in
  // providers): URL patterns separated by white space, commas or semicolons; empty by default.
  std::string_view navigation_origins;
  // A web process sandbox that cannot start stops the program (otherwise: a warning).
  bool require_sandbox = false;
};

struct AppConfig {
  Identity identity;
  PackageInfo package;
  Switches switches;
  // The window's icon at several sizes, smallest first.
  std::span<const Icon> window_icons;
};

const AppConfig& app_config();
const BuildSettings& build_settings();

// The application's own pages. Takes the requested path unchanged, with its leading "/".
std::optional<std::string_view> find_asset(std::string_view path);

}  // namespace quelt::config
