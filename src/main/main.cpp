// The program entry. The shell reads no configuration file and no environment variable for
// its window or its URL; of its arguments only --help and --version mean anything.
#include "config/config.hpp"
#include "src/main/launch.hpp"
#include "src/main/shell.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const quelt::config::Identity& identity = quelt::config::app_config().identity;
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quelt::shell::LaunchAction action = quelt::shell::launch_action(args, identity.product_name, identity.version);
  if (action.kind == quelt::shell::LaunchAction::Kind::print) {
    std::fputs(action.text.c_str(), stdout);
    return 0;
  }
  quelt::shell::prepare_engine_environment();
  quelt::shell::ShellOptions options;
  options.settings = quelt::config::build_settings();
  return quelt::shell::run(options);
}
