#pragma once
// Handing over to a downloaded installer: check it, start it, and end the application
// shortly after.

#include "call/app_handle.hpp"
#include "call/result.hpp"
#include "update/installer_name.hpp"
#include "update/slot.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::update {

// How an installer is started: the program with its arguments, and whether argv[0] is looked
// up on the search path.
struct LaunchPlan {
  InstallerKind kind;
  std::vector<std::string> argv;
  bool search_path = false;
};

// Chooses the launch from the file name of path (ASCII case ignored): ".exe"/".msi" run
// the file with "/S", "/UPDATE", "/R"; ".appimage" runs it without arguments; anything else
// is opened with xdg-open.
LaunchPlan launch_plan(const std::string& path);

struct InstallOptions {
  std::string_view public_key;  // key line of the trusted minisign public key; empty: none
  std::chrono::milliseconds exit_delay{900};
};

// Checks the finished download (length against the counts, then its signature), starts it
// per its launch plan without waiting for it, and asks app to exit with code 0 after
// exit_delay from a detached thread. Returns the started file's path.
CommandResult install_update(UpdateSlot& slot, const std::shared_ptr<AppHandle>& app, const InstallOptions& options);

}  // namespace quelt::update
