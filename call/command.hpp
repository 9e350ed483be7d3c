#pragma once
// Commands and the command table.

#include "call/app_handle.hpp"
#include "call/args.hpp"
#include "call/result.hpp"
#include "call/state.hpp"
#include "url/url.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quelt {

// Who made a call, as the engine saw it: the window and web view labels and the committed
// URL of the calling top-level document.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view url;
  // url parsed, when whoever made the caller keeps it parsed (the host does, once per
  // committed document); otherwise the permission check parses url itself.
  const url::Url* parsed_url = nullptr;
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

// A command as its group declares it, the one place its name is written: the name pages
// call it by, whether the application's default permissions grant it, and its code. Its
// two permission identifiers follow from the name: "allow-" or "deny-" and the name with
// hyphens for underscores.
struct Command {
  std::string name;
  bool granted = false;
  Handler run;  // empty for a command that exists in the permission data only
};

// One group of declared commands. Its id names the permission group the commands form:
// "core:<group>" for the host's built-in groups, whose default sets hold the granted
// commands; empty for the application's own commands, which its capability grants.
class CommandGroup {
 public:
  explicit CommandGroup(std::string id = {}) : id_(std::move(id)) {}

  // Declares a command that the application's default permissions grant and answers the
  // slot for its code: group["tts_speak"] = handler;
  Handler& operator[](std::string_view name) {
    return commands_.emplace_back(Command{std::string(name), true, {}}).run;
  }

  // Declares commands that exist in the permission data only: they have no code, no
  // default set grants them, and a call to one is refused by the permission check.
  void not_granted(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) commands_.push_back(Command{std::string(name), false, {}});
  }

  const std::string& id() const { return id_; }
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::string id_;
  std::vector<Command> commands_;
};

// The code of every declared command that has code, by name.
CommandTable command_table(const std::vector<CommandGroup>& groups);

// Builds a handler from a decoder and a body: the decoder turns the arguments object into
// a plain struct (throwing ArgError with the host's text), and only then does the body run.
// The body is a function or a lambda taking (Decoded&, Invocation&).
template <class Decoded, class Body>
Handler typed_command(Decoded (*decode)(const Args&), Body body) {
  // The result type is named through the body, so this header needs the JSON type's
  // declaration only.
  using Out = std::invoke_result_t<Body&, Decoded&, Invocation&>;
  return [decode, body](Invocation& inv) -> Out {
    std::optional<Decoded> decoded;
    try {
      decoded.emplace(decode(Args(inv.command, inv.args)));
    } catch (const ArgError& e) {
      return Out::error(e.what());
    }
    return body(*decoded, inv);
  };
}

}  // namespace quelt
