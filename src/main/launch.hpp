#pragma once
// What happens before the application is built: the engine's environment on graphics stacks
// where its default renderer is known to leave the window blank.

#include <string>

namespace quelt::shell {

// Whether the engine's DMA-BUF renderer should be turned off before it starts: the
// proprietary NVIDIA driver is present (its version file exists at nvidia_version_path) and
// the user has not set WEBKIT_DISABLE_DMABUF_RENDERER themselves (user_value is null when unset;
// any value the user set, even an empty one, wins).
bool should_disable_dmabuf_renderer(const std::string& nvidia_version_path, const char* user_value);

// Applies the above to this process before the toolkit and the engine start. The variable is
// the engine's alone: the engine's own processes inherit it, the programs the shell starts
// (installers, spd-say, xdg-open) do not. A value the user set reaches them as it is.
void prepare_engine_environment(const std::string& nvidia_version_path = "/proc/driver/nvidia/version");

}  // namespace quelt::shell
