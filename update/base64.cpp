#include "update/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace quelt::update {

namespace {

constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x41;
constexpr std::uint8_t kBad = 0x80;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
  t['='] = kEnd;
  return t;
}

constexpr std::array<std::uint8_t, 256> kValues = make_values();

// A group of four symbols is looked up in four tables that already hold each symbol's six
// bits at its place in the 24-bit group. Every byte outside the alphabet sets bit 24, so one
// test over a whole group (or four groups ORed together) tells whether the fast path holds.
constexpr std::uint32_t kNotSymbol = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kValues[c] < 64 ? std::uint32_t{kValues[c]} << shift : kNotSymbol;
  return t;
}

constexpr std::array<std::uint32_t, 256> kGroup0 = make_shifted(18);
constexpr std::array<std::uint32_t, 256> kGroup1 = make_shifted(12);
constexpr std::array<std::uint32_t, 256> kGroup2 = make_shifted(6);
constexpr std::array<std::uint32_t, 256> kGroup3 = make_shifted(0);

inline std::uint32_t group_at(std::uint32_t four) {
  return kGroup0[four & 0xff] | kGroup1[(four >> 8) & 0xff] | kGroup2[(four >> 16) & 0xff] | kGroup3[four >> 24];
}

inline std::uint32_t load4(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Two groups from eight symbols; bit 24 or bit 48 set when any of them is not a symbol.
inline std::uint64_t pair_at(std::uint64_t eight) {
  std::uint64_t hi = group_at(static_cast<std::uint32_t>(eight));
  std::uint64_t lo = group_at(static_cast<std::uint32_t>(eight >> 32));
  return hi << 24 | lo;
}

constexpr std::uint64_t kPairNotSymbol = std::uint64_t{kNotSymbol} << 24 | kNotSymbol;

// Writes the six bytes of two decoded groups, and two bytes of scratch after them.
inline void store_pair(std::uint8_t* o, std::uint64_t pair) {
  std::uint64_t v = pair << 16;
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(o, &v, 8);
}

// Writes the three bytes of a decoded group, and one byte of scratch after them that the
// next store overwrites or that lies past the decoded size.
inline void store_group(std::uint8_t* o, std::uint32_t group) {
  std::uint32_t v = group << 8;
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(o, &v, 4);
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  // n symbols give floor(6n/8) <= floor(3L/4) <= 3 * floor(L/4) + 2 bytes, so the buffer
  // never has to grow, and the scratch byte of store_group always lands inside it.
  Bytes out(3 * (text.size() / 4) + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::uint8_t* o = out.data();

  std::uint32_t acc = 0;  // pending bits in its low end
  int bits = 0;
  while (p != end) {
    // Whole groups, taken only while no bits are pending.
    while (end - p >= 16) {
      std::uint64_t a = pair_at(load8(p));
      std::uint64_t b = pair_at(load8(p + 8));
      if ((a | b) & kPairNotSymbol) break;
      store_pair(o, a);
      store_pair(o + 6, b);
      o += 12;
      p += 16;
    }
    while (end - p >= 4) {
      std::uint32_t g = group_at(load4(p));
      if (g & kNotSymbol) break;
      store_group(o, g);
      o += 3;
      p += 4;
    }
    if (p == end) break;
    // The next group is not four plain symbols, or it is the tail: byte by byte through white
    // space, the end mark or a bad byte, until no bits are pending before a plain group.
    do {
      std::uint8_t v = kValues[*p++];
      if (v < 64) {
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          *o++ = static_cast<std::uint8_t>(acc >> bits);
        }
      } else if (v == kEnd) {
        p = end;
      } else if (v != kSkip) {
        return std::nullopt;
      }
    } while (p != end && (bits != 0 || kValues[*p] >= 64 || end - p < 4));
  }
  out.set_size(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace quelt::update
