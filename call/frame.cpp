#include "call/frame.hpp"

#include "call/json_text.hpp"
#include "common/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <utility>

namespace quelt::host {

namespace {

constexpr std::size_t npos = std::string_view::npos;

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

// The index just past the JSON string whose opening quote is text[i], or npos. The string's
// content is not checked here: whoever reads it does that.
std::size_t string_end(std::string_view text, std::size_t i) {
  if (i >= text.size() || text[i] != '"') return npos;
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
    } else if (text[j] == '"') {
      return j + 1;
    }
  }
  return npos;
}

// Reads the JSON string whose opening quote is text[i]; advances i past it.
std::optional<std::string> read_string(std::string_view text, std::size_t& i) {
  std::size_t end = string_end(text, i);
  if (end == npos) return std::nullopt;
  std::optional<std::string> value = json_string(text.substr(i, end - i));
  i = end;
  return value;
}

// Passes over the JSON object that opens at text[i] without reading it: strings with their
// escapes are stepped over and brackets counted, in a loop, however deep the nesting. Whether
// the object is well formed is found out by whoever reads it later. Advances i past it.
bool skip_object(std::string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != '{') return false;
  std::size_t depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (i == npos) return false;
      continue;
    }
    ++i;
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return true;
    }
  }
  return false;
}

// Walks the members of the JSON object that is the whole of text (white space around it
// aside): reads each key with read_key, then hands it to read_value, which reads the value
// that starts at text[i] and advances i past it. False when either fails or the text is
// anything else.
template <class ReadKey, class ReadValue>
bool each_member(std::string_view text, ReadKey read_key, ReadValue read_value) {
  std::size_t i = 0;
  skip_ws(text, i);
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  skip_ws(text, i);
  if (i < text.size() && text[i] == '}') {
    ++i;
  } else {
    for (;;) {
      skip_ws(text, i);
      auto key = read_key(text, i);
      if (!key) return false;
      skip_ws(text, i);
      if (i >= text.size() || text[i] != ':') return false;
      ++i;
      skip_ws(text, i);
      if (!read_value(*key, i)) return false;
      skip_ws(text, i);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '}') {
        ++i;
        break;
      }
      return false;
    }
  }
  skip_ws(text, i);
  return i == text.size();
}

}  // namespace

CommandResult malformed_call() { return CommandResult::error("malformed call"); }

std::string reply_text(const CommandResult& result) {
  if (!result.is_ok()) return "0" + result.error();
  // The common constant results need no serialiser.
  const Json& value = result.value();
  if (value.is_null()) return "1null";
  if (value.is_boolean()) return value.get<bool>() ? "1true" : "1false";
  std::string text = "1";
  append_json(text, value);
  return text;
}

namespace {

// Reads a head's members: "cmd", then "url" from the host's world or "id" from the page's,
// and maybe "member"; nothing else, no key twice.
std::optional<FrameHead> read_head_of(std::string_view text, bool from_page, std::string* id) {
  FrameHead head;
  bool has_command = false, has_url = false, has_member = false, has_id = false;
  auto read_value = [&](const std::string& key, std::size_t& i) {
    if (key == "cmd" && !has_command) {
      std::optional<std::string> command = read_string(text, i);
      if (!command) return false;
      head.command = std::move(*command);
      has_command = true;
      return true;
    }
    if (key == "url" && !has_url && !from_page) {
      std::optional<std::string> url = read_string(text, i);
      if (!url) return false;
      head.url = std::move(*url);
      has_url = true;
      return true;
    }
    if (key == "id" && !has_id && from_page) {
      // A call number as the page API writes it: decimal digits, at most 16 of them.
      std::size_t end = i;
      while (end < text.size() && end - i < 17 && text[end] >= '0' && text[end] <= '9') ++end;
      if (end == i || end - i > 16 || (text[i] == '0' && end - i > 1)) return false;
      *id = std::string(text.substr(i, end - i));
      i = end;
      has_id = true;
      return true;
    }
    if (key == "member" && !has_member) {
      std::size_t start = i;
      if (!skip_object(text, i)) return false;
      head.member = std::string(text.substr(start, i - start));
      has_member = true;
      return true;
    }
    return false;
  };
  if (!each_member(text, read_string, read_value) || !has_command || (from_page ? !has_id : !has_url)) {
    return std::nullopt;
  }
  return head;
}

// The length in UTF-16 code units of valid UTF-8 text, the unit of the page's string lengths:
// one per character, two for one past U+FFFF (a four-byte sequence).
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) units += static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
  return units;
}

}  // namespace

std::optional<FrameHead> read_head(std::string_view text) { return read_head_of(text, false, nullptr); }

std::optional<PageFrame> read_page_frame(std::string_view text, std::string_view url) {
  std::size_t nl = text.find('\n');
  if (nl == npos) return std::nullopt;
  PageFrame frame;
  std::optional<FrameHead> head = read_head_of(text.substr(0, nl), true, &frame.id);
  if (!head) return std::nullopt;
  frame.frame = Frame{std::move(*head), text.substr(nl + 1)};
  frame.frame.head.url = std::string(url);
  return frame;
}

std::string answer_page_frames(std::string_view text, std::string_view url, RunFrame run, const EarlyAnswers* early) {
  auto answer_of = [&](const Frame& frame) {
    std::string answer = reply_text(run(frame));
    // The page reads the answer as UTF-8 text; an error text may hold bytes that are not.
    if (answer[0] == '0' && !is_valid_utf8(answer)) answer = repair_utf8(answer);
    return answer;
  };
  if (!text.starts_with("*\n")) {
    std::optional<PageFrame> frame = read_page_frame(text, url);
    return frame ? frame->id + "\n" + answer_of(frame->frame) : std::string();
  }
  // The frames of a batch stand on two lines each, the head and the body: their JSON texts
  // hold no raw line break.
  using Clock = std::chrono::steady_clock;
  std::string out = "*";
  Clock::time_point held_since{};  // when the first answer in out was made
  std::size_t at = 2;
  while (at < text.size()) {
    std::size_t head_end = text.find('\n', at);
    if (head_end == npos) break;
    std::size_t body_end = text.find('\n', head_end + 1);
    if (body_end == npos) body_end = text.size();
    std::optional<PageFrame> frame = read_page_frame(text.substr(at, body_end - at), url);
    at = body_end + 1;
    // A head that does not read has no call number to answer to: it is left unanswered.
    if (!frame) continue;
    if (early != nullptr && out.size() > 1) {
      const std::optional<std::chrono::nanoseconds> took = early->last_run(frame->frame.head.command);
      if (!took || *took >= kSlowCall || Clock::now() - held_since >= kLongestHold) {
        early->send(std::exchange(out, "*"));
      }
    }
    std::string answer = answer_of(frame->frame);
    if (out.size() == 1 && early != nullptr) held_since = Clock::now();
    out.append(frame->id).append("\n").append(std::to_string(utf16_length(answer))).append("\n").append(answer);
  }
  return out;
}

Result<Json> read_json_args(std::string_view text) {
  // No arguments, as the page API sends a call without any.
  if (text == "{}") return Result<Json>::ok(Json::object());
  // The flat reader pays off on large texts; on small ones the general reader is as quick.
  if (text.size() >= 4096) {
    if (std::optional<Json> flat = read_flat_args(text)) return Result<Json>::ok(std::move(*flat));
  }
  return read_json(text);
}

CommandResult run_with_json(std::string_view command, std::string_view args_json, RunArgs run) {
  Result<Json> args = read_json_args(args_json);
  if (!args) return CommandResult::error("invalid args for command `" + std::string(command) + "`: " + args.error());
  return run(args.value());
}

bool member_is_bytes(const FrameHead& head) {
  if (head.member.empty()) return false;
  Result<Json> read = read_json(head.member);
  if (!read || !read.value().is_object()) return false;
  auto bytes = read.value().find("bytes");
  return bytes != read.value().end() && *bytes == true;
}

CommandResult run_with_args(const FrameHead& head, Body body, RunArgs run) {
  if (head.member.empty()) return run_with_json(head.command, body.text, run);
  // {"key": KEY, "rest": OBJECT} and maybe "bytes": true, where the object does not hold KEY
  // already. With "bytes" the body is the member's value as bytes, not as text.
  Result<Json> read = read_json(head.member);
  if (!read || !read.value().is_object()) return malformed_call();
  Json& member = read.value();
  auto key = member.find("key");
  auto rest = member.find("rest");
  auto bytes = member.find("bytes");
  const bool as_bytes = bytes != member.end() && *bytes == true;
  if (member.size() != (bytes != member.end() ? 3u : 2u) || (bytes != member.end() && !as_bytes)) {
    return malformed_call();
  }
  if (key == member.end() || !key->is_string() || rest == member.end() || !rest->is_object() ||
      rest->contains(*key) || (!as_bytes && !is_valid_utf8(body.text))) {
    return malformed_call();
  }
  Json args = std::move(*rest);
  Json& value = args[key->get_ref<const std::string&>()];
  if (as_bytes) {
    if (body.bytes == nullptr) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(body.text.data());
      value = Json::binary(std::vector<std::uint8_t>(data, data + body.text.size()));
      return run(args);
    }
    body.bytes->resize(body.text.size());
    value = Json::binary(std::move(*body.bytes));
    CommandResult result = run(args);
    if (value.is_binary()) *body.bytes = std::move(value.get_binary());
    return result;
  }
  if (body.buffer != nullptr) {
    body.buffer->resize(body.text.size());
    value = std::move(*body.buffer);
  } else {
    value = std::string(body.text);
  }
  CommandResult result = run(args);
  if (body.buffer != nullptr) {
    if (auto* kept = value.get_ptr<std::string*>()) *body.buffer = std::move(*kept);
  }
  return result;
}

std::optional<Json> read_flat_args(std::string_view text) {
  Json out = Json::object();
  auto read_value = [&](std::string_view key, std::size_t& i) {
    std::optional<std::string_view> value = plain_string(text, i);
    // A repeated key keeps its last value, as the general parser does.
    if (value) out[std::string(key)] = std::string(*value);
    return value.has_value();
  };
  if (!each_member(text, plain_string, read_value)) return std::nullopt;
  return out;
}

}  // namespace quelt::host
