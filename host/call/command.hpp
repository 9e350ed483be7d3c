#pragma once
// Commands and the command table.

#include "host/call/app_handle.hpp"
#include "host/call/args.hpp"
#include "host/call/result.hpp"
#include "host/call/state.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quelt {

// Who made a call, as the engine saw it: the window and web view labels and the committed
// URL of the calling top-level document.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view url;
};

// Everything a running command may reach.
struct Invocation {
  std::string_view command;
  const Json& args;
  StateRegistry& state;
  const std::shared_ptr<AppHandle>& app;
  Caller caller;
};

using Handler = std::function<CommandResult(Invocation&)>;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using CommandTable = std::unordered_map<std::string, Handler, StringHash, std::equal_to<>>;

// Builds a handler from a decoder and a body: the decoder turns the arguments object into
// a plain struct (throwing ArgError with the host's text), and only then does the body run.
template <class Decoded>
Handler typed_command(Decoded (*decode)(const Args&), CommandResult (*body)(Decoded&, Invocation&)) {
  return [decode, body](Invocation& inv) -> CommandResult {
    std::optional<Decoded> decoded;
    try {
      decoded.emplace(decode(Args(inv.command, inv.args)));
    } catch (const ArgError& e) {
      return CommandResult::error(e.what());
    }
    return body(*decoded, inv);
  };
}

}  // namespace quelt
