// libFuzzer entry for the UTF-8 check and repair: both must agree with the Encoding
// Standard's decoder, written here byte by byte as its steps read (bytes needed, bytes seen,
// lower and upper boundary; a byte out of bounds is an error and is read again). The check
// says true exactly when that decoder meets no error; the repair gives that decoder's output,
// encoded again.

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

struct Decoded {
  std::string text;
  bool errors = false;
};

Decoded decode(std::string_view bytes) {
  Decoded d;
  auto error = [&] {
    d.errors = true;
    append_utf8(d.text, 0xfffd);
  };
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned char lower = 0x80, upper = 0xbf;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7f) {
        append_utf8(d.text, b);
      } else if (b >= 0xc2 && b <= 0xdf) {
        needed = 1;
        cp = b & 0x1f;
      } else if (b >= 0xe0 && b <= 0xef) {
        if (b == 0xe0) lower = 0xa0;
        if (b == 0xed) upper = 0x9f;
        needed = 2;
        cp = b & 0xf;
      } else if (b >= 0xf0 && b <= 0xf4) {
        if (b == 0xf0) lower = 0x90;
        if (b == 0xf4) upper = 0x8f;
        needed = 3;
        cp = b & 0x7;
      } else {
        error();
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0, needed = seen = 0, lower = 0x80, upper = 0xbf;
      error();  // and b is read again, not consumed
      continue;
    }
    ++i;
    lower = 0x80, upper = 0xbf;
    cp = cp << 6 | (b & 0x3f);
    if (++seen == needed) {
      append_utf8(d.text, cp);
      cp = 0, needed = seen = 0;
    }
  }
  if (needed != 0) error();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Decoded want = decode(input);
  if (quelt::is_valid_utf8(input) == want.errors) std::abort();
  const std::string repaired = quelt::repair_utf8(input);
  if (repaired != want.text) std::abort();
  if (!quelt::is_valid_utf8(repaired)) std::abort();
  return 0;
}
