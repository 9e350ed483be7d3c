#pragma once
#include "host/call/command.hpp"

#include <string>
#include <vector>

namespace quelt {

// Commands that exist only in the test host, for measuring the call path itself.
void add_bench_commands(CommandTable& table);

// Their names, granted to the window `main` like the application's own commands.
std::vector<std::string> bench_command_names();

}  // namespace quelt
