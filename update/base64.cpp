#include "update/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Where decoding has got to, in the text and in the output. Returned by value so that the
// caller's pointers stay in registers.
struct Position {
  const unsigned char* text;
  std::uint8_t* out;
};

#if defined(__x86_64__)

// Builds a 32-byte shuffle table from 16 entries, the same in both 128-bit halves.
__attribute__((target("avx2"))) inline __m256i both_halves(const std::array<std::int8_t, 16>& t) {
  __m128i half;
  std::memcpy(&half, t.data(), 16);
  return _mm256_broadcastsi128_si256(half);
}

// Decodes blocks of 32 symbols into 24 bytes while at least 48 bytes of text are left, which
// keeps the 32-byte store inside the buffer (see decode). It must be entered with no bits
// pending, and it returns with none: at the first block holding anything but symbols it keeps
// the whole groups before that byte, and goes on only when white space follows them at a
// group boundary (line breaks), leaving everything else to the byte-wise rules.
//
// A symbol is told from other bytes by its two nibbles: each high nibble belongs to one class,
// and the table of low nibbles holds, for each low nibble, the classes in which that nibble is
// not a symbol. A byte is a symbol when the two sets do not meet. Classes: 0x01 high nibble
// 0, 1 or 8-f (never a symbol); 0x02 high nibble 2 (only "+" 0x2b and "/" 0x2f); 0x04 high
// nibble 3 (digits 0x30-0x39); 0x08 high nibbles 4 and 6 (letters from 0x41 and 0x61); 0x10
// high nibbles 5 and 7 (letters up to 0x5a and 0x7a).
//
// A symbol's value is the byte plus an offset chosen by its high nibble; "/" shares nibble 2
// with "+" and is moved to slot 1 to get its own offset.
__attribute__((target("avx2"))) Position decode_blocks_avx2(const unsigned char* p, const unsigned char* end,
                                                            std::uint8_t* o) {
  const __m256i low_classes = both_halves({0x0b, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,  //
                                           0x03, 0x03, 0x07, 0x15, 0x17, 0x17, 0x17, 0x15});
  const __m256i high_class = both_halves({0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10,  //
                                          0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});
  const __m256i offsets = both_halves({0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',  //
                                       0, 0, 0, 0, 0, 0, 0, 0});
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i slash = _mm256_set1_epi8('/');
  // Byte pairs to 12 bits (first symbol times 64), then pairs of those to 24 bits.
  const __m256i join_symbols = _mm256_set1_epi32(0x01400140);
  const __m256i join_pairs = _mm256_set1_epi32(0x00011000);
  // The three bytes of each group, most significant first, packed to the front of each half,
  // then the two halves' 12 bytes side by side.
  const __m256i order = both_halves({2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1});
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  while (end - p >= 48) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    const __m256i clash = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, low), _mm256_shuffle_epi8(high_class, high));
    const auto symbols =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(clash, _mm256_setzero_si256())));

    const __m256i slot = _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slash));
    const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, slot));
    const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(values, join_symbols), join_pairs);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), halves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);

    if (symbols == 0xffffffffu) {
      p += 32;
      o += 24;
      continue;
    }
    // Keep the whole groups before the first non-symbol. p then rests on that byte only when
    // it starts a group, otherwise on a symbol; so white space seen here lies between whole
    // groups, with no bits pending, and is skipped. Anything else goes to the byte-wise rules.
    const int whole = std::countr_one(symbols) / 4;
    p += 4 * whole;
    o += 3 * whole;
    if (kValues[*p] != kSkip) break;
    do ++p;
    while (p != end && kValues[*p] == kSkip);
  }
  return {p, o};
}

#endif

template <bool kAvx2>
std::optional<Bytes> decode(std::string_view text) {
  // n symbols give floor(6n/8) <= floor(3L/4) <= 3 * floor(L/4) + 2 bytes, so the buffer
  // never has to grow, and the scratch byte of store_group always lands inside it. With R
  // bytes of text left, at most 3(L - R)/4 bytes are written, so a 32-byte store at R >= 48
  // ends by 3L/4 - 4, inside the 3(L - 3)/4 + 3 bytes of the buffer.
  Bytes out(3 * (text.size() / 4) + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::uint8_t* o = out.data();

  std::uint32_t acc = 0;  // pending bits in its low end
  int bits = 0;
  while (p != end) {
    // Whole groups, taken only while no bits are pending.
#if defined(__x86_64__)
    if constexpr (kAvx2) {
      const Position at = decode_blocks_avx2(p, end, o);
      p = at.text;
      o = at.out;
    }
#endif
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

bool avx2_supported() {
#if defined(__x86_64__)
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

}  // namespace

bool base64_decoder_available(Base64Decoder which) {
  return which == Base64Decoder::portable || avx2_supported();
}

std::optional<Bytes> decode_base64_with(Base64Decoder which, std::string_view text) {
  if (which == Base64Decoder::avx2 && avx2_supported()) return decode<true>(text);
  return decode<false>(text);
}

std::optional<Bytes> decode_base64(std::string_view text) {
  return avx2_supported() ? decode<true>(text) : decode<false>(text);
}

}  // namespace quelt::update
