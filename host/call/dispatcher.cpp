#include "host/call/dispatcher.hpp"

#include "host/call/json_text.hpp"

#include <exception>

namespace quelt {

Dispatcher::Dispatcher(CommandTable commands, std::shared_ptr<const Authorizer> authorizer, StateRegistry& state,
                       std::shared_ptr<AppHandle> app)
    : commands_(std::move(commands)), authorizer_(std::move(authorizer)), state_(state), app_(std::move(app)) {}

const Handler* Dispatcher::authorize_and_find(std::string_view command, const Caller& caller,
                                              CommandResult& refusal) const {
  if (!authorizer_ || !authorizer_->allows(command, caller)) {
    refusal = CommandResult::error("Command " + std::string(command) + " not allowed by ACL");
    return nullptr;
  }
  auto it = commands_.find(command);
  if (it == commands_.end()) {
    refusal = CommandResult::error("Command " + std::string(command) + " not found");
    return nullptr;
  }
  return &it->second;
}

CommandResult Dispatcher::run(const Handler& h, std::string_view command, const Json& args,
                              const Caller& caller) const {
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

CommandResult Dispatcher::dispatch(std::string_view command, std::string_view args_json, const Caller& caller,
                                   ArgsReader fast_reader) const {
  CommandResult refusal = CommandResult::ok();
  const Handler* h = authorize_and_find(command, caller, refusal);
  if (h == nullptr) return refusal;
  if (fast_reader != nullptr) {
    if (std::optional<Json> read = fast_reader(args_json)) return run(*h, command, *read, caller);
  }
  Result<Json> args = read_json(args_json);
  if (!args) return CommandResult::error("invalid args for command `" + std::string(command) + "`: " + args.error());
  return run(*h, command, args.value(), caller);
}

CommandResult Dispatcher::check(std::string_view command, const Caller& caller) const {
  CommandResult refusal = CommandResult::ok();
  return authorize_and_find(command, caller, refusal) != nullptr ? CommandResult::ok() : refusal;
}

CommandResult Dispatcher::dispatch(std::string_view command, const Json& args, const Caller& caller) const {
  CommandResult refusal = CommandResult::ok();
  const Handler* h = authorize_and_find(command, caller, refusal);
  if (h == nullptr) return refusal;
  return run(*h, command, args, caller);
}

}  // namespace quelt
