#pragma once
// The command call path: permission check, command lookup, argument decoding, the command
// itself on the calling (main) thread, and its result. Every call gets exactly one answer.

#include "host/call/authorizer.hpp"
#include "host/call/command.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace quelt {

class Dispatcher {
 public:
  Dispatcher(CommandTable commands, std::shared_ptr<const Authorizer> authorizer, StateRegistry& state,
             std::shared_ptr<AppHandle> app);

  // A faster reader for some shapes of arguments text; nullopt hands the text to the
  // general JSON reader.
  using ArgsReader = std::optional<Json> (*)(std::string_view args_json);

  // args_json is the arguments object as the page serialised it; it is parsed once, after
  // the permission check and the lookup, by fast_reader when given and able. Never throws.
  CommandResult dispatch(std::string_view command, std::string_view args_json, const Caller& caller,
                         ArgsReader fast_reader = nullptr) const;

  // The same with arguments already decoded.
  CommandResult dispatch(std::string_view command, const Json& args, const Caller& caller) const;

  // The permission check and the lookup alone: ok when a call of command by caller would
  // reach the command, else the refusal it would get. Lets a caller refuse a call before
  // reading its arguments at all.
  CommandResult check(std::string_view command, const Caller& caller) const;

 private:
  const Handler* authorize_and_find(std::string_view command, const Caller& caller, CommandResult& refusal) const;
  CommandResult run(const Handler& h, std::string_view command, const Json& args, const Caller& caller) const;

  CommandTable commands_;
  std::shared_ptr<const Authorizer> authorizer_;
  StateRegistry& state_;
  std::shared_ptr<AppHandle> app_;
};

}  // namespace quelt
