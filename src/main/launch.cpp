#include "src/main/launch.hpp"

#include <cstdlib>
#include <unistd.h>

namespace quelt::shell {

LaunchAction launch_action(const std::vector<std::string_view>& args, std::string_view product_name,
                           std::string_view version) {
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::string usage = "Usage: " + std::string(product_name) + " [--help] [--version]\n\n";
      usage += "Opens the " + std::string(product_name) + " window on its panel. The panel URL, the window and the\n";
      usage += "permissions are fixed when the program is built; the program reads no configuration.\n\n";
      usage += "  --help      show this text and exit\n";
      usage += "  --version   show the program's name and version and exit\n";
      return {LaunchAction::Kind::print, std::move(usage)};
    }
    if (arg == "--version") {
      return {LaunchAction::Kind::print, std::string(product_name) + " " + std::string(version) + "\n"};
    }
  }
  return {};
}

bool should_disable_dmabuf_renderer(const std::string& nvidia_version_path, const char* user_value) {
  if (user_value != nullptr) return false;
  return ::access(nvidia_version_path.c_str(), F_OK) == 0;
}

void prepare_engine_environment() {
  if (should_disable_dmabuf_renderer("/proc/driver/nvidia/version", std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  }
}

}  // namespace quelt::shell
