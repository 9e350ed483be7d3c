#pragma once
#include "host/core/command.hpp"

namespace quelt {

// Commands that exist only in the test host, for measuring the call path itself.
void add_bench_commands(CommandTable& table);

}  // namespace quelt
