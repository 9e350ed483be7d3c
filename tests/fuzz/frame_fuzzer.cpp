// libFuzzer entry for the call channel's readers. Each reads the input whole; join_member
// reads it split at the first "\n" into a key and the rest. Whatever a reader takes out of
// JSON text must be what the page JSON reader (read_json, the general path) reads there: the
// fast flat-object reader gives that result or nothing, and a command name or key is that
// reader's string.

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/call/frame.hpp"
#include "host/call/json_text.hpp"

namespace {

using quelt::Json;

// The page JSON reader's value, or a discarded value when it refuses the text.
Json parse(std::string_view text) {
  auto read = quelt::read_json(text);
  return read ? std::move(read).value() : Json(Json::value_t::discarded);
}

void require(bool ok) {
  if (!ok) std::abort();
}

// A command name read from text must be the JSON string text holds.
void check_name(std::string_view text, const std::optional<std::string>& name) {
  Json parsed = parse(text);
  require(parsed.is_string() == name.has_value());
  if (name) require(parsed.get_ref<const std::string&>() == *name);
}

void check_call_text(std::string_view text) {
  const auto call = quelt::host::read_call_text(text);
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return require(!call);
  check_name(text.substr(0, nl), call ? std::optional(call->command) : std::nullopt);
  if (call) require(call->args.data() == text.data() + nl + 1 && call->args.size() == text.size() - nl - 1);
}

void check_channel_message(std::string_view text) {
  using Kind = quelt::host::ChannelMessage::Kind;
  const auto m = quelt::host::read_channel_message(text);
  if (text.starts_with("t\n")) {
    require(m && m->kind == Kind::token && m->url == text.substr(2));
  } else if (text.starts_with("c\n") && text.find('\n', 2) != std::string_view::npos) {
    const std::size_t nl = text.find('\n', 2);
    const auto call = quelt::host::read_call_text(text.substr(nl + 1));
    require(m.has_value() == call.has_value());
    if (m) require(m->kind == Kind::call && m->url == text.substr(2, nl - 2) && m->call.command == call->command);
  } else {
    require(!m);
  }
}

void check_flat_args(std::string_view text) {
  const auto flat = quelt::host::read_flat_args(text);
  if (flat) require(*flat == parse(text));
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void check_bulk_head(std::string_view header) {
  const auto decoded = percent_decoded(header);
  require(quelt::host::percent_decode(header) == decoded);
  const auto head = quelt::host::read_bulk_head(header);
  if (!decoded) return require(!head);
  const std::string_view text(*decoded);
  const std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos && text.find('\n', nl + 1) == std::string_view::npos) return require(!head);
  check_name(text.substr(0, nl), head ? std::optional(head->command) : std::nullopt);
  if (!head) return;
  require(head->member_body == (nl != std::string_view::npos));
  if (head->member_body) require(head->key_json + "\n" + head->rest_json == text.substr(nl + 1));
}

void check_join_member(std::string_view text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return;
  const std::string_view key_json = text.substr(0, nl), rest_json = text.substr(nl + 1);
  std::string value = "the body";
  const auto joined = quelt::host::join_member(key_json, rest_json, value);
  Json key = parse(key_json);
  Json rest = parse(rest_json);
  const bool fits = key.is_string() && rest.is_object() && !rest.contains(key.get_ref<const std::string&>());
  require(joined.has_value() == fits);
  if (!joined) return require(value == "the body");
  require(joined->key == key.get_ref<const std::string&>());
  rest[joined->key] = "the body";
  require(joined->args == rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_call_text(input);
  check_channel_message(input);
  check_flat_args(input);
  check_bulk_head(input);
  check_join_member(input);
  return 0;
}
