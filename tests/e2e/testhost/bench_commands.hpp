#pragma once
#include "call/command.hpp"

namespace quelt {

// Commands that exist only in the test host, for measuring the call path itself; all
// granted to the window `main` like the application's own commands.
void add_bench_commands(CommandGroup& table);

}  // namespace quelt
