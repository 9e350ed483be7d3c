/*
 * Parses minisign public keys and signature files and checks a file against them with libsodium.
 * The parsers turn text into fixed-size fields or give nullopt, and verify_file works on their
 * results. It makes the checks that need no file data first, so a wrong algorithm, key id or
 * trusted comment is refused without reading the file. In that case the result has verified and
 * hashed false and read_error 0.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace quelt::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadBlock = 64 * 1024;

bool sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure. The static keeps the first outcome for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The standard alphabet and its padding. Checked here because the decoder reads bytes above
// 127 as a symbol rather than refusing them.
bool base64_alphabet_only(std::string_view b64) {
  return std::all_of(b64.begin(), b64.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Strict standard base64 of exactly out.size() bytes.
template <std::size_t N>
bool decode_exact(std::string_view b64, std::array<std::uint8_t, N>& out) {
  if (!base64_alphabet_only(b64)) return false;
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Because end is passed, the decoder reports success even when it stops early, such as at text
  // after the padding; both the length and the stopping point must therefore match. For 74 bytes
  // the text is 100 characters, the last one "=".
  return len == N && end == b64.data() + b64.size();
}

// Accepts files with CRLF line ends. A "\r" left on the trusted comment would become part of the
// signed message and make its check fail.
std::string_view trim_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view line) {
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42, hence the offsets 0, 2 and 10 below.
  std::array<std::uint8_t, 42> raw{};
  if (!decode_exact(trim_blanks(line), raw)) return std::nullopt;
  if (raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  PublicKey key{};
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<SignatureFile> parse_signature_file(std::string_view text) {
  std::vector<std::string_view> lines;
  // Stops after four lines, so further text is ignored. The last line needs no newline: substr
  // with npos takes the rest.
  while (!text.empty() && lines.size() < 4) {
    std::size_t nl = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, nl)));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  if (lines.size() < 4) return std::nullopt;
  if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;

  SignatureFile sig{};
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  std::array<std::uint8_t, 74> raw{};
  if (!decode_exact(lines[1], raw)) return std::nullopt;
  std::copy_n(raw.begin(), 2, sig.algorithm.begin());
  std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
  // Kept without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(lines[3], sig.global_signature)) return std::nullopt;
  return sig;
}

FileCheck verify_file(const PublicKey& key, const SignatureFile& sig, int fd) {
  FileCheck check;
  if (!sodium_ready()) return check;
  // Legacy signatures ("Ed") sign the whole file as one message; only the prehashed form is
  // accepted, so the file never has to be held in memory.
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return check;
  if (sig.key_id != key.key_id) return check;

  // The trusted comment first: it needs no file data.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  // The message is the 64 signature bytes followed by the comment, 84 bytes for a 20-character
  // comment. This ties the comment to this one signature.
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return check;
  }

  crypto_generichash_state state;
  // No key, and a 64-byte digest; the final call must ask for the same length.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> block(kReadBlock);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      check.read_error = errno;
      return check;
    }
    if (n == 0) break;
    crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
    check.length += static_cast<std::uint64_t>(n);
  }
  // Set only once the end of the file is reached, so length then counts the whole file even if the
  // signature fails. install_update uses this to tell a file that changed size from a bad
  // signature.
  check.hashed = true;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  check.verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  return check;
}

}  // namespace quelt::update
