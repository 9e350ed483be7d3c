#pragma once
// The program put together: configuration, permissions, the command table and the setup
// step that opens the window `main`.

#include "call/command.hpp"
#include "call/result.hpp"
#include "config/config.hpp"
#include "host/desktop/recovery.hpp"
#include "speech/speech_commands.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::host {
class Hooks;
struct WindowSpec;
struct WindowUrl;
}  // namespace quelt::host

namespace quelt::shell {

struct ShellOptions {
  config::BuildSettings settings;
  host::Hooks* hooks = nullptr;                     // test host only
  // test host only: command groups of its own, which the capability grants like the
  // application's
  std::vector<CommandGroup> extra_commands;
  // test host only: the key line of the minisign public key that installers must be signed
  // with, in place of the one the program was built with
  std::optional<std::string> update_public_key;
  // test host only: the folder of the translations, in place of the locale folder of the
  // installed program (installed_locale_dir)
  std::string locale_dir;
  // test host only: shorter limits of the recovery from failed pages, and of the wait for a
  // speech service's cancel run, so that tests need not wait the program's own limits out
  desktop::RecoveryLimits recovery_limits;
  std::chrono::milliseconds speech_cancel_limit = speech::cancel_time_limit;
};

// The locale folder of the installed program, found from where the program is:
// PREFIX/share/locale for PREFIX/bin/quelt-plotmark.
std::string installed_locale_dir();

// The window URL for a panel URL: an external URL when it begins with "http" and parses as
// an absolute URL, the placeholder page when it does not begin with "http", and an error
// when it begins with "http" but does not parse.
Result<host::WindowUrl> choose_window_url(std::string_view panel_url);

// The window `main` on a window URL, with the bridge script as its one initialization script.
host::WindowSpec main_window(std::string_view title, host::WindowUrl url, std::string_view bridge_script);

// The application's own command group: its six commands, all granted to the window `main`.
// Installers are checked against the build's update key, or against update_public_key when
// one is given (test host only); a speech service's cancel run is waited for up to
// speech_cancel_limit.
CommandGroup application_commands(const std::optional<std::string>& update_public_key = std::nullopt,
                                  std::chrono::milliseconds speech_cancel_limit = speech::cancel_time_limit);

// Builds the application and runs it; returns the process's exit status.
int run(const ShellOptions& options);

}  // namespace quelt::shell
