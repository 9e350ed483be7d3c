#pragma once
// Checking a downloaded installer against a detached minisign signature made with the key
// that the program was built to trust.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::update {

// The key line of a minisign public key: base64 of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key. nullopt for anything else.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};
std::optional<PublicKey> parse_public_key(std::string_view line);

// A minisign signature file: untrusted comment line, signature line (base64 of the 2-byte
// algorithm, the key id and the 64-byte signature), trusted comment line and the global
// signature over signature || trusted comment text. nullopt when malformed.
struct SignatureFile {
  std::array<std::uint8_t, 2> algorithm;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature;
};
std::optional<SignatureFile> parse_signature_file(std::string_view text);

struct FileCheck {
  bool verified = false;
  int read_error = 0;        // errno when reading the file failed
  bool hashed = false;       // the whole file was read (the signature's own checks passed)
  std::uint64_t length = 0;  // bytes read and hashed
};

// Verifies the signature of the file open at fd, read from its start to its end once in
// blocks, against key: only the prehashed form ("ED", BLAKE2b-512 of the file) is accepted,
// the key ids must agree and the trusted comment's global signature must hold.
FileCheck verify_file(const PublicKey& key, const SignatureFile& sig, int fd);

}  // namespace quelt::update
