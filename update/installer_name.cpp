/*
 * Reduces a name given by the page to a bare file name and classifies it by suffix. Bytes are
 * filtered before the dots, length and suffix are examined, so those checks judge the name that is
 * used on disk.
 */
#include "update/installer_name.hpp"

namespace quelt::update {

namespace {

constexpr std::size_t kMaxNameLength = 128;

bool allowed_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<InstallerName> installer_name(std::string_view filename) {
  std::size_t sep = filename.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? filename : filename.substr(sep + 1);

  // For example, "..\My App (1).exe" has the last component "My App (1).exe" and becomes
  // "MyApp1.exe".
  std::string name;
  name.reserve(last.size());
  for (char c : last)
    if (allowed_byte(c)) name.push_back(c);

  // "..a.exe." becomes "a.exe", while ".." becomes empty and is refused. A bare ".exe" is cut to
  // "exe" and then fails the suffix test.
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  if (name.empty() || name.size() > kMaxNameLength) return Result<InstallerName>::error("bad installer name");

  std::string lower = ascii_lower(name);
  InstallerKind kind;
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) {
    kind = InstallerKind::windows;
  } else if (lower.ends_with(".appimage")) {
    kind = InstallerKind::appimage;
  } else if (lower.ends_with(".deb")) {
    kind = InstallerKind::debian;
  } else {
    return Result<InstallerName>::error("unsupported installer kind");
  }
  return Result<InstallerName>::ok({std::move(name), kind});
}

}  // namespace quelt::update
