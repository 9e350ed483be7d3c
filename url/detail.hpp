#pragma once
// Pieces shared by the URL parser and the host parser: byte classes, percent-encode sets,
// UTF-8 repair and the host parser itself. Not part of the public API.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace quelt::url::detail {

// A set of bytes, used for the percent-encode sets. Bytes >= 0x80 are in every set.
struct ByteSet {
  std::uint64_t bits[4] = {0, 0, 0, 0};

  constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  constexpr ByteSet with(std::string_view chars) const {
    ByteSet s = *this;
    for (char ch : chars) {
      auto c = static_cast<unsigned char>(ch);
      s.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return s;
  }
};

constexpr ByteSet make_c0_control_set() {
  ByteSet s;
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7e) s.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return s;
}

inline constexpr ByteSet kC0ControlSet = make_c0_control_set();
inline constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr ByteSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

// Appends bytes to out, writing every byte of set as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, const ByteSet& set);

// Percent-decodes bytes: "%XX" with two hex digits becomes that byte, anything else stays.
std::string percent_decode(std::string_view bytes);

// True when bytes are well-formed UTF-8 (no surrogates, no overlong forms, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8 and encodes the result again: every malformed sequence becomes
// U+FFFD, the way the Encoding Standard's UTF-8 decoder replaces them.
std::string repair_utf8(std::string_view bytes);

struct Host {
  Url::HostKind kind = Url::HostKind::none;
  std::string text;  // serialized host
};

// The host parser. is_opaque is true for URLs whose scheme is not special.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace quelt::url::detail
