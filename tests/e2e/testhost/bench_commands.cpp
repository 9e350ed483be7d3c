#include "bench_commands.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quelt {

namespace {

// Arrival times of bench_noop calls on the monotonic clock, for the call-latency benchmark.
// Bounded, so a page that calls without end cannot grow it without end.
std::vector<std::int64_t>& noop_arrivals() {
  static std::vector<std::int64_t> arrivals;
  return arrivals;
}
constexpr std::size_t kMaxArrivals = 1 << 20;

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void add_bench_commands(CommandGroup& table) {
  // Does nothing, after decoding an optional argument like any real command would, but note
  // when it arrived.
  table["bench_noop"] = typed_command<std::optional<std::string>>(
      [](const Args& a) { return a.optional<std::string>("value"); },
      [](std::optional<std::string>&, Invocation&) {
        auto& arrivals = noop_arrivals();
        if (arrivals.size() < kMaxArrivals) arrivals.push_back(monotonic_ns());
        return CommandResult::ok();
      });

  // The gaps in nanoseconds between consecutive bench_noop arrivals since the last call of
  // this command, which starts the record afresh.
  table["bench_noop_times"] = [](Invocation&) {
    auto& arrivals = noop_arrivals();
    Json gaps = Json::array();
    for (std::size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
    arrivals.clear();
    return CommandResult::ok(std::move(gaps));
  };

  // The monotonic clock in nanoseconds, the same clock other processes of the benchmark read.
  table["bench_clock"] = [](Invocation&) { return CommandResult::ok(monotonic_ns()); };

  // The UI process's resident memory in kB, as /proc/self/status gives it (VmRSS).
  table["bench_ui_rss"] = [](Invocation&) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return CommandResult::ok(std::strtoll(line.c_str() + 6, nullptr, 10));
    }
    return CommandResult::error("no VmRSS");
  };

  // Answers with its arguments as the call path decoded them.
  table["bench_echo"] = [](Invocation& inv) { return CommandResult::ok(inv.args); };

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

}  // namespace quelt
