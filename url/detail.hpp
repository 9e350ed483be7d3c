#pragma once
// Pieces shared by the URL parser and the host parser: byte classes, percent-encode sets,
// UTF-8 repair and the host parser itself. Not part of the public API.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace quelt::url::detail {

// A set of bytes, used for the percent-encode sets. Bytes >= 0x80 are in every set. A plain
// table: membership is one load.
struct ByteSet {
  bool table[256] = {};

  constexpr bool has(unsigned char c) const { return table[c]; }
  constexpr ByteSet with(std::string_view chars) const {
    ByteSet s = *this;
    for (char ch : chars) s.table[static_cast<unsigned char>(ch)] = true;
    return s;
  }
};

constexpr ByteSet make_c0_control_set() {
  ByteSet s;
  for (unsigned c = 0; c < 256; ++c) s.table[c] = c < 0x20 || c > 0x7e;
  return s;
}

inline constexpr ByteSet kC0ControlSet = make_c0_control_set();
inline constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr ByteSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

// Appends one byte to out, as "%XX" (upper-case hex) when it is in set.
inline void percent_encode_byte(std::string& out, unsigned char c, const ByteSet& set) {
  if (set.has(c)) {
    constexpr char hex[] = "0123456789ABCDEF";
    const char enc[3] = {'%', hex[c >> 4], hex[c & 15]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends bytes to out, writing every byte of set as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, const ByteSet& set);

// Percent-decodes bytes: "%XX" with two hex digits becomes that byte, anything else stays.
std::string percent_decode(std::string_view bytes);

struct Host {
  Url::HostKind kind = Url::HostKind::none;
  std::string text;  // serialized host
};

// The host parser. is_opaque is true for URLs whose scheme is not special.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace quelt::url::detail
