#pragma once
// Percent-encoding and -decoding: the URL Standard's percent-encode sets and one encoder and
// one decoder over them, for the URL parser and for every other text the shell percent-codes.

#include <optional>
#include <string>
#include <string_view>

namespace quelt::url {

// The value of a hex digit of either case; -1 for any other byte.
constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

constexpr ByteSet make_all_but_unreserved_set() {
  ByteSet s;
  for (unsigned c = 0; c < 256; ++c) {
    s.table[c] = !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.' || c == '~');
  }
  return s;
}
// Every byte but the unreserved characters of RFC 3986: text so encoded survives in any part
// of a URL, the fragment included.
inline constexpr ByteSet kAllButUnreservedSet = make_all_but_unreserved_set();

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

inline std::string percent_encode(std::string_view bytes, const ByteSet& set) {
  std::string out;
  percent_encode_append(out, bytes, set);
  return out;
}

// What a "%" without two hex digits after it does to a decoding: it stays as it is (the URL
// Standard's rule), or it fails the whole text.
enum class BadEscape { keep, fail };

// Percent-decodes bytes: "%XX" with two hex digits (either case) becomes that byte, any other
// byte stays. Nothing only with BadEscape::fail, when a "%" is not such an escape.
std::optional<std::string> percent_decode(std::string_view bytes, BadEscape bad = BadEscape::keep);

}  // namespace quelt::url
