/*
 * Switches off the engine's DMABUF renderer through the environment when the given NVIDIA version
 * path exists.
 */
#include "src/main/launch.hpp"

#include "common/process.hpp"

#include <cstdlib>
#include <unistd.h>

namespace quelt::shell {

namespace {

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

}  // namespace

bool should_disable_dmabuf_renderer(const std::string& nvidia_version_path, const char* user_value) {
  // Any value the user set wins, even an empty one or "0".
  if (user_value != nullptr) return false;
  return ::access(nvidia_version_path.c_str(), F_OK) == 0;
}

void prepare_engine_environment(const std::string& nvidia_version_path) {
  if (should_disable_dmabuf_renderer(nvidia_version_path, std::getenv(kDmabufVariable))) {
    ::setenv(kDmabufVariable, "1", /*overwrite=*/0);
    // Reached only when the user left the variable unset, so their own setting is never withheld.
    process::withhold_from_children(kDmabufVariable);
  }
}

}  // namespace quelt::shell
