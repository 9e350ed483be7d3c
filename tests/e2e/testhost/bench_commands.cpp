#include "tests/e2e/testhost/bench_commands.hpp"

namespace quelt {

void add_bench_commands(CommandTable& table) {
  // Does nothing, after decoding an optional argument like any real command would.
  table["bench_noop"] = typed_command<std::optional<std::string>>(
      [](const Args& a) { return a.optional<std::string>("value"); },
      [](std::optional<std::string>&, Invocation&) { return CommandResult::ok(); });
}

std::vector<std::string> bench_command_names() { return {"bench_noop"}; }

}  // namespace quelt
