// libFuzzer entry for the minisign readers. The input's first line is read as a public key
// line and the rest as a signature file; each must give exactly what a reader written
// straight from the format gives: strict standard base64 (alphabet and "=" padding only, a
// whole number of four-symbol groups, zero unused bits, the exact decoded length), the "Ed" key prefix, the
// four signature lines with their comment prefixes and an optional "\r" at each line end.
// When both parse, the signature is checked against a small file, which must not disturb
// the reader state: the same answer twice, and a verified file is one read to its end.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "update/signature.hpp"

namespace {

using quelt::update::PublicKey;
using quelt::update::SignatureFile;

void require(bool ok) {
  if (!ok) std::abort();
}

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: groups of four symbols, the last one of which may end in "=" or "==", and
// then with the unused low bits of its last symbol zero (the one spelling of those bytes).
std::optional<std::vector<std::uint8_t>> strict_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    std::size_t pad = 0;
    if (last && text[g + 3] == '=') pad = text[g + 2] == '=' ? 2 : 1;
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4 - pad; ++k) {
      int v = symbol_value(static_cast<unsigned char>(text[g + k]));
      if (v < 0) return std::nullopt;
      acc = acc << 6 | static_cast<std::uint32_t>(v);
    }
    if (pad != 0 && (acc & ((1u << (2 * pad)) - 1)) != 0) return std::nullopt;
    acc <<= 6 * pad;
    const std::size_t bytes = 3 - pad;
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(acc >> (16 - 8 * k)));
  }
  return out;
}

template <std::size_t N>
bool same(const std::array<std::uint8_t, N>& a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check_key(std::string_view line, const std::optional<PublicKey>& key) {
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  const auto raw = strict_base64(line);
  const bool expected = raw && raw->size() == 42 && (*raw)[0] == 'E' && (*raw)[1] == 'd';
  require(key.has_value() == expected);
  if (key) require(same(key->key_id, raw->data() + 2) && same(key->key, raw->data() + 10));
}

std::optional<SignatureFile> reference_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 4) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  if (lines.size() < 4) return std::nullopt;
  constexpr std::string_view untrusted = "untrusted comment: ", trusted = "trusted comment: ";
  if (!lines[0].starts_with(untrusted) || !lines[2].starts_with(trusted)) return std::nullopt;
  const auto raw = strict_base64(lines[1]);
  const auto global = strict_base64(lines[3]);
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::nullopt;
  SignatureFile sig{};
  std::copy_n(raw->begin(), 2, sig.algorithm.begin());
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(trusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

void check_signature(std::string_view text, const std::optional<SignatureFile>& sig) {
  const auto expected = reference_signature(text);
  require(sig.has_value() == expected.has_value());
  if (!sig) return;
  require(sig->algorithm == expected->algorithm && sig->key_id == expected->key_id &&
          sig->signature == expected->signature && sig->trusted_comment == expected->trusted_comment &&
          sig->global_signature == expected->global_signature);
}

// The file every parsed key and signature are checked against: the bytes the seed corpus
// signed.
constexpr std::string_view kSignedFile = "installer bytes\n";

int signed_file() {
  static const int fd = [] {
    int f = memfd_create("signed", 0);
    if (f < 0 || write(f, kSignedFile.data(), kSignedFile.size()) != static_cast<ssize_t>(kSignedFile.size())) {
      std::abort();
    }
    return f;
  }();
  return fd;
}

void check_verify(const PublicKey& key, const SignatureFile& sig) {
  const int fd = signed_file();
  require(lseek(fd, 0, SEEK_SET) == 0);
  const auto first = quelt::update::verify_file(key, sig, fd);
  require(lseek(fd, 0, SEEK_SET) == 0);
  const auto second = quelt::update::verify_file(key, sig, fd);
  require(first.verified == second.verified && first.hashed == second.hashed && first.read_error == 0);
  if (first.verified) require(first.hashed && first.length == kSignedFile.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view key_line = input.substr(0, nl);
  const std::string_view signature_text = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);

  const auto key = quelt::update::parse_public_key(key_line);
  check_key(key_line, key);
  const auto sig = quelt::update::parse_signature_file(signature_text);
  check_signature(signature_text, sig);
  if (key && sig) check_verify(*key, *sig);
  return 0;
}
