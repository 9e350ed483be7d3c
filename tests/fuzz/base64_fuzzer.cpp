// libFuzzer entry for the chunk decoder: every decoder this machine can run, and the one
// decode_base64 picks, must agree with a byte-at-a-time decoder written straight from the
// rules (standard alphabet, TAB/LF/CR/SPACE skipped, the first "=" ends the text, a 16-bit
// accumulator, any other byte fails the chunk), and must stay inside the buffer it reserves.
//
// Random bytes rarely make long runs of symbols, which is where the fast paths work, so each
// input is also decoded once mapped onto mostly symbols with some white space, "=" and bad
// bytes among them.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "update/base64.hpp"

namespace {

using quelt::update::Base64Decoder;
using quelt::update::Bytes;

std::optional<std::string> reference(std::string_view text) {
  std::string out;
  std::uint16_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      continue;
    } else if (c == '=') {
      break;
    } else {
      return std::nullopt;
    }
    acc = static_cast<std::uint16_t>(acc << 6 | v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits));
    }
  }
  return out;
}

void expect_same(const std::optional<std::string>& want, const std::optional<Bytes>& got, std::size_t length) {
  if (want.has_value() != got.has_value()) std::abort();
  if (!got) return;
  if (got->capacity() != 3 * (length / 4) + 3 || got->size() > got->capacity()) std::abort();
  if (got->view() != *want) std::abort();
}

void check(std::string_view text) {
  const std::optional<std::string> want = reference(text);
  expect_same(want, quelt::update::decode_base64(text), text.size());
  for (Base64Decoder which : {Base64Decoder::portable, Base64Decoder::avx2}) {
    if (quelt::update::base64_decoder_available(which)) {
      expect_same(want, quelt::update::decode_base64_with(which, text), text.size());
    }
  }
}

std::string mostly_symbols(std::string_view data) {
  static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kOthers[] = " \t\n\r=-_!\0\x80\xff";
  std::string text;
  text.reserve(data.size());
  for (unsigned char b : data) {
    text.push_back(b < 0xe0 ? kSymbols[b % 64] : kOthers[(b - 0xe0) % (sizeof kOthers - 1)]);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(mostly_symbols(input));
  return 0;
}
