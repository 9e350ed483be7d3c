#pragma once
// The text of the call channel, split without the toolkit: what the host's script world sends
// for a call, and a fast reading of the common arguments object. Plain C++.

#include "host/core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quelt::host {

// A command name and its arguments' JSON text.
struct CallText {
  std::string command;
  std::string_view args;  // points into the text it was read from
};

// Reads "COMMAND-AS-JSON-STRING\nARGS-JSON". nullopt when there is no "\n" or the part
// before it is not a JSON string.
std::optional<CallText> read_call_text(std::string_view text);

// One message of the channel script: "c\nURL\n" followed by a call text, or "t\nURL", the
// request for the document's bulk-route secret.
struct ChannelMessage {
  enum class Kind { call, token };
  Kind kind = Kind::call;
  std::string_view url;
  CallText call;  // for Kind::call
};
std::optional<ChannelMessage> read_channel_message(std::string_view text);

// The arguments object when args_json is a flat object whose keys and values are strings of
// printable ASCII without escapes (the shape of large calls, such as a base64 chunk): read in
// one pass, many times faster than the general parser, with the same result. nullopt for
// every other text, which then goes to the general parser.
std::optional<Json> read_flat_args(std::string_view args_json);

}  // namespace quelt::host
