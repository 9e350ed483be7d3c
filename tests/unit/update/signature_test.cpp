// Parsing minisign key and signature lines: the base64 alphabet is checked byte by byte, so a
// byte the alphabet does not hold is refused even where the decoder would read it as a symbol.
#include "support.hpp"
#include "update/files.hpp"
#include "update/signature.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>

namespace quelt::update {
namespace {

using namespace testing;

// Line `index` (0-based) of text, and text with that line replaced.
std::string line_of(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}
std::string with_line(std::string text, std::size_t index, const std::string& line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.replace(start, text.find('\n', start) - start, line);
}

class Signature : public ::testing::Test {
 protected:
  Signature() { make_key("k"); }

  void make_key(const std::string& name) {
    key = make_minisign_key(tmp.path(), name);
    write_file(file(), "!<arch>\ndebian-binary");
    sig_text = minisign_sign(key, file());
  }
  fs::path file() const { return tmp.path() / "pkg.deb"; }
  std::string line(std::size_t index) const { return line_of(sig_text, index); }

  bool verifies(const std::string& key_line, const std::string& text) const {
    auto k = parse_public_key(key_line);
    auto s = parse_signature_file(text);
    if (!k || !s) return false;
    Fd fd(::open(file().c_str(), O_RDONLY | O_CLOEXEC));
    return verify_file(*k, *s, fd.get()).verified;
  }

  TempDir tmp;
  MinisignKey key;
  std::string sig_text;
};

TEST_F(Signature, GenuineKeyAndSignatureParseAndVerify) {
  ASSERT_TRUE(parse_public_key(key.key_line).has_value());
  ASSERT_TRUE(parse_signature_file(sig_text).has_value());
  EXPECT_TRUE(verifies(key.key_line, sig_text));
}

// Every byte above 127, put in place of one symbol of the key line, the signature line or the
// global signature line, makes that line unparseable.
TEST_F(Signature, HighBytesInPlaceOfASymbolAreRefused) {
  const std::string sig_line = line(1);
  const std::string global_line = line(3);
  for (int b = 0x80; b <= 0xFF; ++b) {
    for (std::size_t pos : {std::size_t{8}, std::size_t{30}}) {
      std::string k = key.key_line;
      k[pos] = static_cast<char>(b);
      EXPECT_FALSE(parse_public_key(k).has_value()) << "key line, byte " << b << " at " << pos;

      std::string s = sig_line;
      s[pos] = static_cast<char>(b);
      EXPECT_FALSE(parse_signature_file(with_line(sig_text, 1, s)).has_value()) << "signature line, byte " << b << " at " << pos;

      std::string g = global_line;
      g[pos] = static_cast<char>(b);
      EXPECT_FALSE(parse_signature_file(with_line(sig_text, 3, g)).has_value()) << "global line, byte " << b << " at " << pos;
    }
  }
}

// The decoder reads a high byte as "/": with every "/" of a genuine key and signature replaced
// by 0xFF they would still verify. Refused instead.
TEST_F(Signature, HighByteStandingForSlashDoesNotVerify) {
  auto has_slash = [&] { return (key.key_line + line(1) + line(3)).find('/') != std::string::npos; };
  for (int attempt = 0; attempt < 8 && !has_slash(); ++attempt) make_key("k" + std::to_string(attempt));
  ASSERT_TRUE(has_slash());
  auto slashes_to_ff = [](std::string l) {
    for (char& c : l)
      if (c == '/') c = '\xFF';
    return l;
  };
  const std::string k = slashes_to_ff(key.key_line);
  const std::string text = with_line(with_line(sig_text, 1, slashes_to_ff(line(1))), 3, slashes_to_ff(line(3)));
  EXPECT_FALSE(verifies(k, text));
  EXPECT_TRUE(verifies(key.key_line, sig_text));
}

// Other bytes outside the alphabet: URL-safe symbols, controls and stray padding.
TEST_F(Signature, OtherBytesOutsideTheAlphabetAreRefused) {
  for (char c : {'-', '_', '\0', '\x7f', '.', '*', '='}) {
    std::string k = key.key_line;
    k[20] = c;
    EXPECT_FALSE(parse_public_key(k).has_value()) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace quelt::update
