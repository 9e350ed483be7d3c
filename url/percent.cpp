/*
 * Turns bytes into "%XX" escapes and back: the encoder copies each stretch of untouched bytes in
 * bulk and escapes the set's bytes between them, while the decoder walks byte by byte.
 */
#include "url/percent.hpp"

namespace quelt::url {

void percent_encode_append(std::string& out, std::string_view bytes, const ByteSet& set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (!set.has(c)) continue;
    out.append(bytes.data() + run, i - run);
    percent_encode_byte(out, c, set);
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

std::optional<std::string> percent_decode(std::string_view bytes, BadEscape bad) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%') {
      // Both digits must lie inside the text, so "%4" at its end counts as a bad escape.
      const int hi = i + 2 < bytes.size() ? hex_value(static_cast<unsigned char>(bytes[i + 1])) : -1;
      const int lo = hi >= 0 ? hex_value(static_cast<unsigned char>(bytes[i + 2])) : -1;
      if (lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
      if (bad == BadEscape::fail) return std::nullopt;
    }
    out += bytes[i];
  }
  return out;
}

}  // namespace quelt::url
