#pragma once
// Which kind of installer package the running program came from.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

// "appimage" when the AppImage runtime started us (it sets APPIMAGE), "deb" when the program
// lives in a system folder and the package manager owns its file (asked through
// package_owns), nothing otherwise.
std::optional<std::string> bundle_type(const std::function<std::optional<std::string>(std::string_view)>& env,
                                       std::string_view executable,
                                       const std::function<bool(std::string_view)>& package_owns);

}  // namespace quelt
