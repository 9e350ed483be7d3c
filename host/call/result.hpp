#pragma once
// What a native command gives back to the page: a JSON value on success, or an error string
// that rejects the page's promise.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>

namespace quelt {

using Json = nlohmann::json;

class CommandResult {
 public:
  static CommandResult ok(Json value = nullptr) { return CommandResult(std::move(value)); }
  static CommandResult error(std::string message) {
    CommandResult r;
    r.value_ = Error{std::move(message)};
    return r;
  }

  bool is_ok() const { return std::holds_alternative<Json>(value_); }
  const Json& value() const { return std::get<Json>(value_); }
  const std::string& error_message() const { return std::get<Error>(value_).message; }

 private:
  struct Error {
    std::string message;
  };
  CommandResult() = default;
  explicit CommandResult(Json v) : value_(std::move(v)) {}
  std::variant<Json, Error> value_;
};

// The operating system's description of an error number in the form the commands report:
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace quelt
