#pragma once
// The dispatcher: the permission check, the command lookup, the reading of the arguments and
// the command's run, in that order, for every call from a page.

#include "call/authorizer.hpp"
#include "call/command.hpp"
#include "call/function_ref.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>

namespace quelt {

// The refusal of a call that the permission check does not let through:
// "Command NAME not allowed by ACL", with the whole name as the page sent it.
CommandResult refusal(std::string_view command);

// Hands a call's arguments to the command and gives back what it returned.
using RunArgs = FunctionRef<CommandResult(const Json& args)>;
// Reads a call's arguments and returns what run gives for them, or the error the call fails
// with instead. The arguments stay the reader's, which may take a large value back after the
// call.
using ReadArgs = FunctionRef<CommandResult(RunArgs run)>;

class Dispatcher {
 public:
  Dispatcher(CommandTable commands, std::shared_ptr<const Authorizer> authorizer, StateRegistry& state,
             std::shared_ptr<AppHandle> app);

  // The one way into the call path. No caller (a call from a document the host does not
  // accept) is refused like a call that the permission table refuses. read_args runs only
  // for a call that passed the permission check and the lookup, so a refused call's
  // arguments are never read, let alone decoded. Never throws.
  CommandResult call(std::string_view command, const std::optional<Caller>& caller, ReadArgs read_args) const;

  // The same with the arguments as JSON text, read after the check, or already decoded.
  CommandResult dispatch(std::string_view command, std::string_view args_json, const Caller& caller) const;
  CommandResult dispatch(std::string_view command, const Json& args, const Caller& caller) const;

  // How long the command took the last time it ran, its arguments' reading included; nullopt
  // when it never ran or there is no such command.
  std::optional<std::chrono::nanoseconds> last_run(std::string_view command) const;

 private:
  CommandResult run(const Handler& h, std::string_view command, const Json& args, const Caller& caller) const;

  struct Entry {
    Handler handler;
    // Nanoseconds of the last run, -1 before the first; written and read by whichever
    // thread calls.
    mutable std::atomic<std::int64_t> last_run{-1};
  };
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> commands_;
  std::shared_ptr<const Authorizer> authorizer_;
  StateRegistry& state_;
  std::shared_ptr<AppHandle> app_;
};

}  // namespace quelt
