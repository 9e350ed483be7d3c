/*
 * Turns the shell options into a running application and its outcome into an exit status. Logging
 * and translations are set up first, then the command groups are gathered, because the capability,
 * and through it the allowed origins, is computed from them. The setup callback stored in the host
 * specification later picks the window URL and creates the window.
 */
#include "src/main/shell.hpp"

#include "bridge/bridge_script.hpp"
#include "common/log.hpp"
#include "config/permissions.hpp"
#include "config/schemes.hpp"
#include "host/desktop/navigation.hpp"
#include "host/gtk/app.hpp"
#include "i18n/i18n.hpp"
#include "update/slot.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quelt::shell {

std::string installed_locale_dir() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "/usr/share/locale";
  // The path is normalized as text, without touching the disk: with `../share/locale` as the
  // relative part, a program in /usr/bin gives /usr/share/locale.
  return (program.parent_path() / QUELT_LOCALE_FROM_BIN).lexically_normal().string();
}

int run(const ShellOptions& options) {
  log::install_writer();
  i18n::bind(options.locale_dir.empty() ? installed_locale_dir() : options.locale_dir);
  const config::BuildSettings settings = options.settings;
  std::vector<CommandGroup> commands;
  commands.push_back(application_commands(options.update_public_key, options.speech_cancel_limit));
  // Extra groups must join before the capability is computed, or it would not cover them.
  for (const CommandGroup& extra : options.extra_commands) commands.push_back(extra);

  // The window's documents stay on the origins the permission table grants, the panel URL's
  // and the build's navigation origins.
  const config::Capability capability = config::main_capability(settings.app_host, settings.service_domain, commands);
  auto origins = desktop::Origins::make(capability.remote_urls, config::kAppBaseUrl, settings.panel_url,
                                        settings.navigation_origins);
  if (!origins) {
    log::error("error while running quelt desktop shell: " + origins.error());
    return 101;
  }

  host::AppSpec spec;
  spec.config = &config::app_config();
  spec.origins = std::make_shared<const desktop::Origins>(std::move(origins).value());
  // The list is moved from here, so it must not be read below this line.
  spec.commands = std::move(commands);
  spec.permissions = [settings](const std::vector<CommandGroup>& groups) {
    return config::build_authorizer(groups, settings.app_host, settings.service_domain);
  };
  spec.hooks = options.hooks;
  spec.require_web_sandbox = settings.require_sandbox;
  spec.recovery_limits = options.recovery_limits;
  spec.setup = [settings](host::App& app) -> Result<void> {
    // Registered before the window exists, so the first page already finds it. A slot that
    // is already registered stays.
    app.state().manage<update::UpdateSlot>();
    Result<host::WindowUrl> chosen = choose_window_url(settings.panel_url);
    if (!chosen) {
      log::error(chosen.error());
      // _Exit runs no destructors or exit handlers and need not flush stdio, so the logged error
      // is flushed by hand first.
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return app.create_window(main_window(settings.window_title, std::move(chosen).value(), bridge::script()));
  };

  auto built = host::App::build(std::move(spec));
  if (!built) {
    const host::BuildError& error = built.error();
    // Toolkit and sandbox failures give status 1 and their bare message; other build errors give
    // 101, like refused origins above.
    if (error.kind == host::BuildError::Kind::toolkit || error.kind == host::BuildError::Kind::sandbox) {
      log::error(error.message);
      return 1;
    }
    log::error("error while running quelt desktop shell: " + error.message);
    return 101;
  }
  return built.value()->run();
}

}  // namespace quelt::shell
