#include "update/installer_name.hpp"

namespace quelt::update {

namespace {

constexpr std::size_t kMaxNameLength = 128;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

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

InstallerName installer_name(std::string_view filename) {
  InstallerName result;
  std::size_t sep = filename.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? filename : filename.substr(sep + 1);

  std::string name;
  name.reserve(last.size());
  for (char c : last)
    if (allowed_byte(c)) name.push_back(c);

  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  if (name.empty() || name.size() > kMaxNameLength) {
    result.error = "bad installer name";
    return result;
  }

  std::string lower = ascii_lower(name);
  if (ends_with(lower, ".exe") || ends_with(lower, ".msi")) {
    result.kind = InstallerKind::windows;
  } else if (ends_with(lower, ".appimage")) {
    result.kind = InstallerKind::appimage;
  } else if (ends_with(lower, ".deb")) {
    result.kind = InstallerKind::debian;
  } else {
    result.error = "unsupported installer kind";
    return result;
  }
  result.name = std::move(name);
  return result;
}

}  // namespace quelt::update
