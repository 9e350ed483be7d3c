#pragma once
// Decoding of a command's arguments object. Every command decodes its arguments into plain
// values in one place, before any of its own steps run; a failure becomes the host's
// argument error text and the command body never runs.

#include "call/result.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quelt {

// Thrown by Args while decoding; the call path turns it into the command's error string.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read-only view of the arguments object of one call. Members are found by their exact
// keys. An optional argument that is absent or JSON null counts as absent.
class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  // Supported T: std::string, bool, double, float, std::int64_t, std::uint64_t, Json.
  template <class T>
  T required(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) throw missing(key);
    return convert<T>(key, *v);
  }

  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || is_null(*v)) return std::nullopt;
    return convert<T>(key, *v);
  }

  std::string_view command() const { return command_; }

  // The argument error for key, in the decoder's words: "invalid args `key` for command `c`: reason".
  ArgError invalid(std::string_view key, const std::string& reason) const;

 private:
  const Json* find(std::string_view key) const;
  static bool is_null(const Json& v);
  ArgError missing(std::string_view key) const;
  template <class T>
  T convert(std::string_view key, const Json& v) const;

  std::string_view command_;
  const Json& object_;
};

template <>
std::string Args::convert<std::string>(std::string_view, const Json&) const;
template <>
bool Args::convert<bool>(std::string_view, const Json&) const;
template <>
double Args::convert<double>(std::string_view, const Json&) const;
template <>
float Args::convert<float>(std::string_view, const Json&) const;
template <>
std::int64_t Args::convert<std::int64_t>(std::string_view, const Json&) const;
template <>
std::uint64_t Args::convert<std::uint64_t>(std::string_view, const Json&) const;
template <>
Json Args::convert<Json>(std::string_view, const Json&) const;

// Short description of a JSON value for an error reason: `string "abc"`, `integer 5`.
std::string describe_json(const Json& v);

}  // namespace quelt
