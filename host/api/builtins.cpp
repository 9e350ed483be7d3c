// The built-in command groups of the page API, declared in one step.
#include "call/events.hpp"
#include "host/api/context.hpp"
#include "host/api/path_commands.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quelt::host {

std::string target_label(const Args& args, const Invocation& inv) {
  if (auto label = args.optional<std::string>("label")) return *label;
  return std::string(inv.caller.window_label);
}

namespace {

std::optional<std::string> getenv_string(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string executable_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

paths::DirContext dir_context(const config::AppConfig& config) {
  paths::DirContext ctx;
  ctx.env = getenv_string;
  ctx.identifier = std::string(config.identity.identifier);
  ctx.executable = executable_path();
  // user-dirs.dirs lives in the user's configuration directory.
  paths::DirContext bare = ctx;
  if (Result<std::string> config_dir = paths::resolve_directory("config", bare)) {
    std::ifstream f(config_dir.value() + "/user-dirs.dirs");
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      ctx.user_dirs = ss.str();
    }
  }
  return ctx;
}

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string("/");
}

}  // namespace

std::vector<CommandGroup> command_groups(HostContext& host, std::vector<CommandGroup> application) {
  std::vector<CommandGroup> groups;
  auto group = [&groups](std::string_view name) -> CommandGroup& {
    return groups.emplace_back("core:" + std::string(name));
  };
  add_app_commands(group("app"), host);
  add_event_commands(group("event"), [&host](std::string_view label) { return host.listeners(label); });
  add_image_commands(group("image"), host);
  add_menu_commands(group("menu"), host);
  const config::AppConfig* config = &host.config();
  add_path_commands(group("path"), [config] { return dir_context(*config); }, current_dir);
  add_resource_commands(group("resource"), host);
  add_tray_commands(group("tray"), host);
  add_webview_commands(group("webview"), host);
  add_window_commands(group("window"), host);
  for (CommandGroup& g : application) groups.push_back(std::move(g));
  return groups;
}

}  // namespace quelt::host
