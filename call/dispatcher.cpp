/*
 * Takes a call from permission check to result. Both dispatch() forms wrap their arguments in a
 * reader and go through call(), which checks, looks up the entry, starts the timing and lets the
 * reader call back into run() with the decoded arguments. Failures on the way come back as error
 * results. The command table is filled in the constructor and not changed afterwards; only the
 * entries' timings are.
 */
#include "call/dispatcher.hpp"

#include "call/frame.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace quelt {

CommandResult refusal(std::string_view command) {
  return CommandResult::error("Command " + std::string(command) + " not allowed by ACL");
}

Dispatcher::Dispatcher(CommandTable commands, std::shared_ptr<const Authorizer> authorizer, StateRegistry& state,
                       std::shared_ptr<AppHandle> app)
    : authorizer_(std::move(authorizer)), state_(state), app_(std::move(app)) {
  // An Entry holds an atomic and can be neither copied nor moved, so it is created in place and
  // then given its handler.
  for (auto& [name, handler] : commands) commands_[name].handler = std::move(handler);
}

std::optional<std::chrono::nanoseconds> Dispatcher::last_run(std::string_view command) const {
  auto it = commands_.find(command);
  if (it == commands_.end()) return std::nullopt;
  const std::int64_t ns = it->second.last_run.load(std::memory_order_relaxed);
  // Still the initial -1: the command exists but no call to it has finished.
  if (ns < 0) return std::nullopt;
  return std::chrono::nanoseconds(ns);
}

CommandResult Dispatcher::run(const Handler& h, std::string_view command, const Json& args,
                              const Caller& caller) const {
  // Exceptions are turned into results here, inside the reader's callback, so the reader gets a
  // normal return even when the handler throws.
  try {
    Invocation inv{command, args, state_, app_, caller};
    return h(inv);
  } catch (const ArgError& e) {
    return CommandResult::error(e.what());
  } catch (const std::exception& e) {
    return CommandResult::error(std::string("command failed: ") + e.what());
  } catch (...) {
    return CommandResult::error("command failed");
  }
}

CommandResult Dispatcher::call(std::string_view command, const std::optional<Caller>& caller,
                               ReadArgs read_args) const {
  // Comes before the lookup, so a caller without permission gets the same refusal whether or not
  // the command exists. A missing authorizer refuses everything.
  if (!caller || !authorizer_ || !authorizer_->allows(command, *caller)) return refusal(command);
  auto it = commands_.find(command);
  if (it == commands_.end()) return CommandResult::error("Command " + std::string(command) + " not found");
  const Entry& entry = it->second;
  const auto started = std::chrono::steady_clock::now();
  // Stores the time in its destructor, so calls that fail or throw are timed too. When calls
  // overlap, the one that finishes last leaves its time.
  struct Timed {
    const Entry& entry;
    std::chrono::steady_clock::time_point started;
    ~Timed() {
      const auto took = std::chrono::steady_clock::now() - started;
      entry.last_run.store(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(), std::memory_order_relaxed);
    }
  } timed{entry, started};
  try {
    return read_args([&](const Json& args) { return run(entry.handler, command, args, *caller); });
  } catch (const std::exception& e) {
    // Reading the arguments ran out of memory, or the like.
    return CommandResult::error(std::string("command failed: ") + e.what());
  }
}

CommandResult Dispatcher::dispatch(std::string_view command, std::string_view args_json, const Caller& caller) const {
  return call(command, caller, [&](RunArgs run) { return host::run_with_json(command, args_json, run); });
}

CommandResult Dispatcher::dispatch(std::string_view command, const Json& args, const Caller& caller) const {
  return call(command, caller, [&](RunArgs run) { return run(args); });
}

}  // namespace quelt
