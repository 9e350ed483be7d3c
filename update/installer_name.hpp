#pragma once
// Turning the file name that a page gives for an installer into a safe name for a file
// directly inside the update directory.

#include "call/result.hpp"

#include <string>
#include <string_view>

namespace quelt::update {

enum class InstallerKind { windows, appimage, debian };

struct InstallerName {
  std::string name;  // the safe name, letter case kept
  InstallerKind kind = InstallerKind::debian;
};

// Keeps the last path component (after "/" or "\"), drops every byte that is not an ASCII
// letter, digit, "-", "_" or ".", strips leading and trailing dots, and requires 1 to 128
// characters and one of the suffixes ".exe", ".msi", ".appimage", ".deb" (any letter case).
// Fails with "bad installer name" or "unsupported installer kind".
Result<InstallerName> installer_name(std::string_view filename);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

}  // namespace quelt::update
