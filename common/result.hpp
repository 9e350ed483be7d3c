#pragma once
// The outcome of a fallible plain function: its value, or the text saying why there is none.
// `Result<void>` is for functions that only succeed or fail.
//
//   Result<Image> r = decode_image(bytes);
//   if (!r) return CommandResult::error(r.error());
//   use(r.value());
//
// The error is a text unless a caller needs to tell failures apart: then E is a small struct
// or an error number.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quelt {

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  static Result ok(T value = T()) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result error(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool is_ok() const { return outcome_.index() == 0; }
  explicit operator bool() const { return is_ok(); }

  const T& value() const& { return std::get<0>(outcome_); }
  T& value() & { return std::get<0>(outcome_); }
  T&& value() && { return std::get<0>(std::move(outcome_)); }
  const E& error() const { return std::get<1>(outcome_); }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> i, V&& v) : outcome_(i, std::forward<V>(v)) {}
  // Indexed rather than typed, so T and E may be the same type (a Result<std::string>).
  std::variant<T, E> outcome_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  static Result ok() { return Result(); }
  static Result error(E error) {
    Result r;
    r.error_.emplace(std::move(error));
    return r;
  }

  bool is_ok() const { return !error_.has_value(); }
  explicit operator bool() const { return is_ok(); }
  const E& error() const { return error_.value(); }

 private:
  Result() = default;
  std::optional<E> error_;
};

}  // namespace quelt
