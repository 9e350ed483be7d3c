// libFuzzer entry for the call frame's readers (call/frame.hpp). The input is read as a
// frame of the message route (HEAD "\n" BODY) and as a whole message of that route (one frame
// or a batch, answered), as the percent-encoded head of the bulk route,
// and as an arguments text for the fast flat-object reader. Whatever a reader takes out of
// JSON text must be what the page JSON reader (read_json) reads there, and the second step,
// run_with_args, must hand the command exactly the arguments that the head and the body
// describe, or refuse them.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "call/frame.hpp"
#include "call/json_text.hpp"
#include "common/utf8.hpp"
#include "url/percent.hpp"

#include <nlohmann/json.hpp>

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

// A head read from text holds what the JSON text says; when the whole text is no JSON value,
// the member description (passed over unread) is where it fails.
void check_head(std::string_view text, const std::optional<quelt::host::FrameHead>& head, const std::string* id = nullptr) {
  if (!head) return;
  const auto whole = quelt::read_json(text);
  if (!whole) {
    require(!head->member.empty());
    require(!quelt::read_json(head->member) || whole.error() == "nested deeper than 256 levels");
    return;
  }
  const Json& v = whole.value();
  // A page's head names its call number where the host world's names the URL.
  const char* second = id != nullptr ? "id" : "url";
  require(v.is_object() && v.contains("cmd") && v.contains(second));
  require(v.size() == (head->member.empty() ? 2u : 3u));
  require(v["cmd"] == head->command);
  if (id != nullptr) {
    require(v["id"].is_number_unsigned() && std::to_string(v["id"].get<std::uint64_t>()) == *id);
  } else {
    require(v["url"] == head->url);
  }
  if (!head->member.empty()) require(v["member"].is_object() && v["member"] == parse(head->member));
}

// run_with_args gives the command the arguments the frame describes, or runs nothing.
void check_args(const quelt::host::FrameHead& head, std::string_view body) {
  std::optional<Json> seen;
  std::string buffer(body);
  const auto result = quelt::host::run_with_args(head, quelt::host::Body{buffer, &buffer}, [&](const Json& args) {
    seen = args;
    return quelt::CommandResult::ok();
  });
  require(result.is_ok() == seen.has_value());
  require(buffer == body);  // the buffer's bytes come back after the call
  if (head.member.empty()) {
    const Json expected = parse(body);
    require(seen.has_value() == !expected.is_discarded());
    if (seen) require(*seen == expected);
    return;
  }
  Json member = parse(head.member);
  const bool fits = member.is_object() && member.size() == 2 && member.contains("key") && member["key"].is_string() &&
                    member.contains("rest") && member["rest"].is_object() &&
                    !member["rest"].contains(member["key"].get_ref<const std::string&>()) && quelt::is_valid_utf8(body);
  require(seen.has_value() == fits);
  if (!seen) return require(result.error() == "malformed call");
  Json expected = member["rest"];
  expected[member["key"].get_ref<const std::string&>()] = std::string(body);
  require(*seen == expected);
}

void check_frame(std::string_view text) {
  const auto frame = quelt::host::read_page_frame(text, "u");
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return require(!frame);
  if (!frame) return;
  require(frame->frame.head.url == "u");
  check_head(text.substr(0, nl), frame->frame.head, &frame->id);
  const std::string_view body = frame->frame.body;
  require(body.data() == text.data() + nl + 1 && body.size() == text.size() - nl - 1);
  check_args(frame->frame.head, body);
}

// A message's frames, one or a batch: every call run is one the text holds, in order, and
// the answer's lengths are those of its UTF-8 replies in UTF-16 code units.
void check_message(std::string_view text) {
  std::size_t runs = 0;
  const std::string answer = quelt::host::answer_page_frames(text, "u", [&](const quelt::host::Frame& f) {
    ++runs;
    require(f.head.url == "u" && f.body.data() >= text.data() && f.body.data() + f.body.size() <= text.data() + text.size());
    return quelt::CommandResult::error(std::string(f.body.substr(0, 8)));
  });
  if (!text.starts_with("*\n")) return require(runs == (answer.empty() ? 0u : 1u));
  require(answer.starts_with("*"));
  std::size_t at = 1, answers = 0;
  while (at < answer.size()) {
    const std::size_t nl = answer.find('\n', at), nl2 = answer.find('\n', nl + 1);
    require(nl != std::string::npos && nl2 != std::string::npos);
    const std::size_t units = std::stoul(answer.substr(nl + 1, nl2 - nl - 1));
    std::size_t bytes = 0, seen = 0;
    for (; seen < units; ++bytes) {
      require(nl2 + 1 + bytes < answer.size());
      const auto c = static_cast<unsigned char>(answer[nl2 + 1 + bytes]);
      seen += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    }
    require(seen == units);
    while (nl2 + 1 + bytes < answer.size() && (static_cast<unsigned char>(answer[nl2 + 1 + bytes]) & 0xC0) == 0x80) ++bytes;
    require(quelt::is_valid_utf8(answer.substr(nl2 + 1, bytes)));
    at = nl2 + 1 + bytes;
    ++answers;
  }
  require(answers == runs);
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
  require(quelt::url::percent_decode(header, quelt::url::BadEscape::fail) == decoded);
  if (decoded) check_head(*decoded, quelt::host::read_head(*decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_frame(input);
  check_message(input);
  check_flat_args(input);
  check_bulk_head(input);
  return 0;
}
