#pragma once
// The webview host over GTK 3 and WebKitGTK: builds the application, runs the event loop on
// the main thread, creates windows with their web views, carries command calls from the
// pages through the call path, emits events and exits. This header names no GTK type, so the
// program entry can use it without the toolkit's headers.

#include "call/app_handle.hpp"
#include "call/command.hpp"
#include "call/result.hpp"
#include "call/state.hpp"
#include "config/config.hpp"
#include "host/desktop/navigation.hpp"
#include "host/desktop/recovery.hpp"
#include "host/desktop/window_spec.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt::acl {
class PermissionAuthorizer;
}  // namespace quelt::acl

namespace quelt::host {

class Hooks;  // test-only extension points, host/gtk/hooks.hpp
class App;

// The setup step: runs once when the loop is ready; an error ends the program.
using SetupStep = std::function<Result<void>(App&)>;

// Builds the access decision from every declared command group, the host's built-in ones
// and the application's; an error text fails the build.
using PermissionStep =
    std::function<Result<std::shared_ptr<const acl::PermissionAuthorizer>>(const std::vector<CommandGroup>&)>;

struct AppSpec {
  const config::AppConfig* config = nullptr;
  std::vector<CommandGroup> commands;  // the application's own command groups
  PermissionStep permissions;
  SetupStep setup;
  Hooks* hooks = nullptr;  // never set by the shipped program
  // The origins a window's documents may be on, for the windows' desktop behaviour
  // (host/gtk/window_behaviour.hpp). Null: the engine's defaults throughout.
  std::shared_ptr<const desktop::Origins> origins;
  // The limits of each window's recovery from failed pages; shorter ones in the test host.
  desktop::RecoveryLimits recovery_limits;
  // Whether a web process sandbox that cannot start stops the program instead of a warning.
  bool require_web_sandbox = false;
};

// Why the application could not be built. The program reports a toolkit that does not start
// differently from every other failure.
struct BuildError {
  // toolkit: no display; sandbox: the required web process sandbox cannot start.
  enum class Kind { toolkit, sandbox, other };
  Kind kind = Kind::other;
  std::string message;
};

class App {
 public:
  // Starts the toolkit and creates the event loop and the host's page API.
  static Result<std::unique_ptr<App>, BuildError> build(AppSpec spec);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the process should end; returns the exit code.
  int run();

  StateRegistry& state();
  std::shared_ptr<AppHandle> handle();

  // Creates a window with its web view.
  Result<void> create_window(const WindowSpec& spec);

  struct Impl;

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::host
