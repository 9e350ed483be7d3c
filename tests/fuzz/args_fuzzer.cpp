// libFuzzer entry for the argument reader. The input is a call's arguments text, read as the
// call path reads it (read_json), which must agree with the JSON library's own parser: the
// same value, or a refusal exactly when the text is not JSON or nests deeper than the limit
// (JSON nested too deep is refused for its depth). Every member of the object (and of the objects inside it, one level
// down) and one absent key are then decoded as every type a command can ask for. Each
// decoding must give the member's value when its JSON type fits and an ArgError otherwise,
// never another exception, and every error text must be one the page's reply can carry.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "call/args.hpp"
#include "call/json_text.hpp"

#include <nlohmann/json.hpp>

namespace {

using quelt::ArgError;
using quelt::Args;
using quelt::Json;

constexpr std::string_view kCommand = "fuzz_probe";

void require(bool ok) {
  if (!ok) std::abort();
}

// The reply to the page is JSON text; an error text it cannot hold would throw there.
void check_error_text(const ArgError& e, std::string_view key) {
  const std::string text = e.what();
  const std::string head = "invalid args `" + std::string(key) + "` for command `" + std::string(kCommand) + "`: ";
  require(text.starts_with(head));
  (void)Json(text).dump();
}

bool fits_i64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return v.is_number_integer();
}

// Decodes key as T both ways and checks the outcome against the member itself. fits says
// whether the member's JSON type is one T accepts; same compares a decoded value with it.
template <class T, class Fits, class Same>
void check_as(const Args& args, std::string_view key, const Json* member, Fits fits, Same same) {
  const bool present = member != nullptr;
  try {
    T value = args.required<T>(key);
    require(present && fits(*member) && same(value, *member));
  } catch (const ArgError& e) {
    require(!present || !fits(*member));
    check_error_text(e, key);
  }
  try {
    std::optional<T> value = args.optional<T>(key);
    if (!present || member->is_null()) {
      require(!value);
    } else {
      require(value && fits(*member) && same(*value, *member));
    }
  } catch (const ArgError& e) {
    require(present && !member->is_null() && !fits(*member));
    check_error_text(e, key);
  }
}

void check_member(const Args& args, std::string_view key, const Json* v) {
  check_as<std::string>(
      args, key, v, [](const Json& j) { return j.is_string(); },
      [](const std::string& s, const Json& j) { return s == j.get_ref<const std::string&>(); });
  check_as<bool>(
      args, key, v, [](const Json& j) { return j.is_boolean(); },
      [](bool b, const Json& j) { return b == j.get<bool>(); });
  check_as<double>(
      args, key, v, [](const Json& j) { return j.is_number(); },
      [](double d, const Json& j) { return d == j.get<double>() || (d != d && j.get<double>() != j.get<double>()); });
  check_as<float>(
      args, key, v, [](const Json& j) { return j.is_number(); }, [](float, const Json&) { return true; });
  check_as<std::int64_t>(
      args, key, v, fits_i64, [](std::int64_t i, const Json& j) {
        return j.is_number_unsigned() ? static_cast<std::uint64_t>(i) == j.get<std::uint64_t>() : i == j.get<std::int64_t>();
      });
  check_as<std::uint64_t>(
      args, key, v, [](const Json& j) { return j.is_number_unsigned(); },
      [](std::uint64_t u, const Json& j) { return u == j.get<std::uint64_t>(); });
  check_as<Json>(
      args, key, v, [](const Json&) { return true; }, [](const Json& a, const Json& j) { return a == j; });
  if (v != nullptr) {
    const std::string described = quelt::describe_json(*v);
    (void)Json(described).dump();
  }
}

void check_object(const Json& object, int depth) {
  const Args args(kCommand, object);
  check_member(args, "absent key", object.is_object() && object.contains("absent key") ? &object["absent key"] : nullptr);
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    check_member(args, it.key(), &it.value());
    if (depth == 0 && it.value().is_object()) check_object(it.value(), depth + 1);
  }
}

// Arrays and objects nested in v, counting v itself.
std::size_t depth(const Json& v) {
  std::size_t inner = 0;
  if (v.is_array() || v.is_object()) {
    for (const Json& e : v) inner = std::max(inner, depth(e));
    return inner + 1;
  }
  return 0;
}

// The code unit of a "\uXXXX" escape at text[i], or -1.
long escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Lone surrogate escapes inside strings rewritten as "\ufffd", written apart from the reader's
// own repair: a walk that follows string boundaries, where the reader's follows backslashes.
std::string repaired_reference(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    const long unit = escape_at(text, i);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    const long next = escape_at(text, i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (high || low) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
      i += 2;
    }
  }
  return out;
}

void check_reader(std::string_view original, const quelt::Result<Json>& read) {
  // The reader takes lone surrogate escapes as U+FFFD, which the library refuses outright:
  // it is held to the library's reading of the text so repaired.
  const std::string repaired = repaired_reference(original);
  const std::string_view text = repaired;
  const Json library = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (library.is_discarded()) {
    // Text that opens too many levels before it goes wrong is refused for its depth.
    require(!read && (read.error() == "not a JSON value" || read.error() == "nested deeper than 256 levels"));
    return;
  }
  if (depth(library) > quelt::kMaxJsonDepth) {
    require(!read && read.error() == "nested deeper than 256 levels");
    return;
  }
  require(read && read.value() == library);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quelt::Result<Json> read = quelt::read_json(text);
  check_reader(text, read);
  if (read) check_object(read.value(), 0);
  return 0;
}
