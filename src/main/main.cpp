// The program entry. The shell takes no command-line arguments and ignores any that are
// given; it reads no configuration file and no environment variable for its window or its URL.
#include "config/config.hpp"
#include "src/main/launch.hpp"
#include "src/main/shell.hpp"

int main(int, char**) {
  quelt::shell::prepare_engine_environment();
  quelt::shell::ShellOptions options;
  options.settings = quelt::config::build_settings();
  return quelt::shell::run(options);
}
