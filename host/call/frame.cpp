#include "host/call/frame.hpp"

#include "host/call/json_text.hpp"

#include <cstdint>
#include <cstring>

namespace quelt::host {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when every byte is printable ASCII other than '"' and '\\': JSON string content that
// stands for itself. Eight bytes at a time: a byte below 0x20, at or above 0x7f, or equal to
// '\\' sets the top bit of its lane.
bool plain_ascii(const char* p, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t bad = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t backslash = w ^ (ones * '\\');
    bad |= ((w - ones * 0x20) & ~w) | ((w + ones) | w) | ((backslash - ones) & ~backslash);
  }
  bad &= highs;
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    bad |= static_cast<unsigned>(c < 0x20 || c > 0x7e || c == '\\');
  }
  return bad == 0;
}

// Reads a plain string starting at the opening quote at text[i]; advances i past the closing one.
std::optional<std::string_view> plain_string(std::string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const char* begin = text.data() + i + 1;
  const void* end = std::memchr(begin, '"', text.size() - i - 1);
  if (end == nullptr) return std::nullopt;
  std::size_t n = static_cast<const char*>(end) - begin;
  if (!plain_ascii(begin, n)) return std::nullopt;
  i += n + 2;
  return std::string_view(begin, n);
}

void skip_ws(std::string_view text, std::size_t& i) {
  while (i < text.size() && is_ws(text[i])) ++i;
}

// The value of the JSON string text; nullopt when text is anything else.
std::optional<std::string> json_string(std::string_view text) {
  std::size_t i = 0;
  if (auto plain = plain_string(text, i); plain && i == text.size()) return std::string(*plain);
  Result<Json> parsed = read_json(text);
  if (!parsed || !parsed.value().is_string()) return std::nullopt;
  return std::move(parsed.value().get_ref<std::string&>());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<CallText> read_call_text(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::optional<std::string> name = json_string(text.substr(0, nl));
  if (!name) return std::nullopt;
  return CallText{std::move(*name), text.substr(nl + 1)};
}

std::optional<ChannelMessage> read_channel_message(std::string_view text) {
  if (text.size() < 2 || text[1] != '\n') return std::nullopt;
  ChannelMessage m;
  std::string_view rest = text.substr(2);
  if (text[0] == 't') {
    m.kind = ChannelMessage::Kind::token;
    m.url = rest;
    return m;
  }
  if (text[0] != 'c') return std::nullopt;
  std::size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  m.url = rest.substr(0, nl);
  std::optional<CallText> call = read_call_text(rest.substr(nl + 1));
  if (!call) return std::nullopt;
  m.call = std::move(*call);
  return m;
}

std::optional<Json> read_flat_args(std::string_view text) {
  std::size_t i = 0;
  skip_ws(text, i);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  Json out = Json::object();
  skip_ws(text, i);
  if (i < text.size() && text[i] == '}') {
    ++i;
  } else {
    for (;;) {
      skip_ws(text, i);
      auto key = plain_string(text, i);
      if (!key) return std::nullopt;
      skip_ws(text, i);
      if (i >= text.size() || text[i] != ':') return std::nullopt;
      ++i;
      skip_ws(text, i);
      auto value = plain_string(text, i);
      if (!value) return std::nullopt;
      // A repeated key keeps its last value, as the general parser does.
      out[std::string(*key)] = std::string(*value);
      skip_ws(text, i);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  skip_ws(text, i);
  if (i != text.size()) return std::nullopt;
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    int hi = hex_digit(text[i + 1]);
    int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<BulkHead> read_bulk_head(std::string_view header) {
  std::optional<std::string> text = percent_decode(header);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  std::size_t nl = rest.find('\n');
  BulkHead head;
  std::optional<std::string> name = json_string(rest.substr(0, nl));
  if (!name) return std::nullopt;
  head.command = std::move(*name);
  if (nl == std::string_view::npos) return head;
  rest.remove_prefix(nl + 1);
  nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  head.member_body = true;
  head.key_json = std::string(rest.substr(0, nl));
  head.rest_json = std::string(rest.substr(nl + 1));
  return head;
}


std::optional<MemberArgs> join_member(std::string_view key_json, std::string_view rest_json, std::string& value) {
  std::optional<std::string> key = json_string(key_json);
  if (!key) return std::nullopt;
  std::optional<Json> rest = read_flat_args(rest_json);
  if (!rest) {
    Result<Json> parsed = read_json(rest_json);
    if (!parsed || !parsed.value().is_object()) return std::nullopt;
    rest = std::move(parsed).value();
  }
  if (rest->contains(*key)) return std::nullopt;
  (*rest)[*key] = std::move(value);
  return MemberArgs{std::move(*rest), std::move(*key)};
}

}  // namespace quelt::host
