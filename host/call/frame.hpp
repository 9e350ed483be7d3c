#pragma once
// The text of the call channel, split without the toolkit: what the host's script world sends
// for a call, and a fast reading of the common arguments object. Plain C++.

#include "host/call/result.hpp"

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

// The head of a call on the bulk route, from the percent-encoded text of its X-Quelt-Call
// header: the command name as a JSON string; for a call whose one large string member
// travels alone as the body, then "\n", that member's key as a JSON string, "\n" and the
// JSON text of the arguments object without it. Only the command name is decoded here: the
// rest waits for the permission check.
struct BulkHead {
  std::string command;
  bool member_body = false;  // the body is one member's value, not the arguments' JSON text
  std::string key_json;
  std::string rest_json;
};
std::optional<BulkHead> read_bulk_head(std::string_view header);

// Percent-decoding as the page's encodeURIComponent wrote it; nullopt on a "%" without two
// hex digits after it.
std::optional<std::string> percent_decode(std::string_view text);


// The arguments object of a call whose member arrived as the body: rest_json read as an
// object, with value moved in under the key that key_json names, so a large body is never
// copied. nullopt, with value untouched, when either text is malformed, rest_json is no
// object or already holds the key.
struct MemberArgs {
  Json args;
  std::string key;
};
std::optional<MemberArgs> join_member(std::string_view key_json, std::string_view rest_json, std::string& value);

}  // namespace quelt::host
