// The program entry: takes no arguments, reads no configuration file and no environment
// variable for its window or its URL.
#include "src/main/shell.hpp"

int main() {
  quelt::shell::ShellOptions options;
  options.settings = quelt::config::build_settings();
  return quelt::shell::run(options);
}
