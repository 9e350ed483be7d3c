#include "tests/e2e/testhost/bench_commands.hpp"

#include <cstdlib>
#include <fstream>

namespace quelt {

void add_bench_commands(CommandTable& table) {
  // Does nothing, after decoding an optional argument like any real command would.
  table["bench_noop"] = typed_command<std::optional<std::string>>(
      [](const Args& a) { return a.optional<std::string>("value"); },
      [](std::optional<std::string>&, Invocation&) { return CommandResult::ok(); });

  // Appends its tag and the URL the call path judged the call by to the file named by
  // QUELT_TESTHOST_RECORD: a visible trace of every call that was let through.
  table["bench_record"] = typed_command<std::string>(
      [](const Args& a) { return a.required<std::string>("tag"); },
      [](std::string& tag, Invocation& inv) {
        const char* path = std::getenv("QUELT_TESTHOST_RECORD");
        if (path == nullptr) return CommandResult::error("QUELT_TESTHOST_RECORD is not set");
        std::ofstream(path, std::ios::app) << tag << '\t' << inv.caller.url << '\n';
        return CommandResult::ok();
      });
}

std::vector<std::string> bench_command_names() { return {"bench_noop", "bench_record"}; }

}  // namespace quelt
