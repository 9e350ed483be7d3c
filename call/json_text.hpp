#pragma once
// Reading JSON text that comes from a page: the arguments of a call, a command name, an
// event payload. Every such text is read here, so the same two rules hold everywhere:
// - a lone surrogate escape ("\ud83d" with no low half after it, or a low half alone) reads
//   as U+FFFD, the Encoding Standard's repair, the way a page's string cut inside a
//   surrogate pair is meant; the rest of the text reads as it is;
// - a value nested deeper than kMaxJsonDepth arrays and objects is refused, so no later copy,
//   comparison or serialisation of a value (all of them recursive) can exhaust the stack.

#include "call/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt {

// Deep enough for the deepest menu a page may write in one call (64 levels of submenus take
// about 130: an object and an array each), far below what the stack holds.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The value of text, or "not a JSON value" or "nested deeper than 256 levels".
Result<Json> read_json(std::string_view text);

// When text holds a lone surrogate escape: true, with out set to text in which each of them
// is "\ufffd". Otherwise false, and out stays empty. Escapes are found as the JSON grammar
// reads them: "\\ud83d" is an escaped backslash followed by plain letters.
bool repair_lone_surrogates(std::string_view text, std::string& out);

// Appends the JSON text of value to out: the same text as the JSON library's compact dump
// with invalid UTF-8 replaced by U+FFFD, written faster for long strings (results may carry
// megabytes of text, which the library escapes one code point at a time).
void append_json(std::string& out, const Json& value);

}  // namespace quelt
