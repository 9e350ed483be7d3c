/*
 * Settles the package kind from the environment first, then from the path prefix, and asks
 * package_owns only about a path that passed the prefix test.
 */
#include "host/api/bundle.hpp"

namespace quelt {

std::optional<std::string> bundle_type(const std::function<std::optional<std::string>(std::string_view)>& env,
                                       std::string_view executable,
                                       const std::function<bool(std::string_view)>& package_owns) {
  if (auto appimage = env("APPIMAGE"); appimage && !appimage->empty()) return "appimage";
  auto under = [&](std::string_view dir) { return executable.substr(0, dir.size()) == dir; };
  // Packages install under /usr and /opt; /usr/local belongs to the administrator.
  if ((under("/usr/") && !under("/usr/local/")) || under("/opt/")) {
    // A program under /opt that package_owns does not claim falls through to nullopt.
    if (package_owns(executable)) return "deb";
  }
  return std::nullopt;
}

}  // namespace quelt
