#pragma once
// Reading JSON text that comes from a page: the arguments of a call, a command name, an
// event payload. Every such text is read here, so the same rule holds everywhere:
// - a value nested deeper than kMaxJsonDepth arrays and objects is refused, so no later copy,
//   comparison or serialisation of a value (all of them recursive) can exhaust the stack.

#include "host/call/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt {

inline constexpr std::size_t kMaxJsonDepth = 128;

// The value of text, or "not a JSON value" or "nested deeper than 128 levels".
Result<Json> read_json(std::string_view text);

}  // namespace quelt
