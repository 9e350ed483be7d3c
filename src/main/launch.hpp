#pragma once
// What happens before the application is built: the command line, and the engine's
// environment on graphics stacks where its default renderer is known to leave the window blank.

#include <string>
#include <string_view>
#include <vector>

namespace quelt::shell {

// What the command line asks for. The program takes no arguments of its own besides
// --help and --version; anything else is ignored and the shell starts.
struct LaunchAction {
  enum class Kind { run, print };
  Kind kind = Kind::run;
  std::string text;  // for print: what goes to standard output before exiting 0
};
LaunchAction launch_action(const std::vector<std::string_view>& args, std::string_view product_name,
                           std::string_view version);

// Whether the engine's DMA-BUF renderer should be turned off before it starts: the
// proprietary NVIDIA driver is present (its version file exists at nvidia_version_path) and
// the user has not set WEBKIT_DISABLE_DMABUF_RENDERER themselves (user_value is null when unset;
// any value the user set, even an empty one, wins).
bool should_disable_dmabuf_renderer(const std::string& nvidia_version_path, const char* user_value);

// Applies the above to this process before the toolkit and the engine start; the variable
// is inherited by the engine's own processes.
void prepare_engine_environment();

}  // namespace quelt::shell
