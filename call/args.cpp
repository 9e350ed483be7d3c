/*
 * Looks up members of a call's arguments object and converts them to C++ types without coercing
 * between JSON kinds: the string "5" is no number. A mismatch is thrown as an ArgError, whose text
 * invalid() builds around a reason, mostly from expected() and describe_json().
 */
#include "call/args.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace quelt {

const Json* Args::find(std::string_view key) const {
  // Arguments that are no object, such as an array or null, act like an empty object: required
  // keys are missing, optional ones absent.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool Args::is_null(const Json& v) { return v.is_null(); }

ArgError Args::invalid(std::string_view key, const std::string& reason) const {
  std::string msg = "invalid args `";
  msg.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  return ArgError(msg);
}

// The command's name appears twice in the result, once in this reason and once in the frame that
// invalid() adds.
ArgError Args::missing(std::string_view key) const {
  std::string reason = "command ";
  reason.append(command_).append(" missing required key ").append(key);
  return invalid(key, reason);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: {
      std::string s = v.get_ref<const std::string&>();
      // The cut counts bytes and can split a UTF-8 character. The replace handler below turns the
      // broken rest into a replacement character, where the default handler would throw.
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      return "string " + Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unsupported value";
  }
}

namespace {
std::string expected(const Json& v, const char* what) {
  return "invalid type: " + describe_json(v) + ", expected " + what;
}
}  // namespace

template <>
std::string Args::convert<std::string>(std::string_view key, const Json& v) const {
  if (!v.is_string()) throw invalid(key, expected(v, "a string"));
  return v.get<std::string>();
}

template <>
bool Args::convert<bool>(std::string_view key, const Json& v) const {
  if (!v.is_boolean()) throw invalid(key, expected(v, "a boolean"));
  return v.get<bool>();
}

template <>
double Args::convert<double>(std::string_view key, const Json& v) const {
  // Integers pass too, so 3 arrives as 3.0; beyond 2^53 they may be rounded.
  if (!v.is_number()) throw invalid(key, expected(v, "a number"));
  return v.get<double>();
}

template <>
float Args::convert<float>(std::string_view key, const Json& v) const {
  if (!v.is_number()) throw invalid(key, expected(v, "a number"));
  return static_cast<float>(v.get<double>());
}

template <>
std::int64_t Args::convert<std::int64_t>(std::string_view key, const Json& v) const {
  // is_number_integer() is also true for unsigned values, so they are excluded here and get the
  // range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 is refused as an invalid value, where a
    // cast would have made it negative.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    throw invalid(key, "invalid value: " + describe_json(v) + ", expected i64");
  }
  throw invalid(key, expected(v, "i64"));
}

template <>
std::uint64_t Args::convert<std::uint64_t>(std::string_view key, const Json& v) const {
  // The JSON reader keeps integers written without fraction or exponent as integers; a
  // value above the unsigned 64-bit range arrives as a float and is refused here.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Parsed text stores integers from zero up as unsigned, so a signed one is negative: -5 gives
  // "invalid value: integer `-5`, expected u64".
  if (v.is_number_integer()) throw invalid(key, "invalid value: " + describe_json(v) + ", expected u64");
  throw invalid(key, expected(v, "u64"));
}

template <>
Json Args::convert<Json>(std::string_view, const Json& v) const {
  // Takes any value, so a required Json argument may be null; only an absent key fails.
  return v;
}

}  // namespace quelt
