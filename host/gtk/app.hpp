#pragma once
// The webview host over GTK 3 and WebKitGTK: builds the application, runs the event loop on
// the main thread, creates windows with their web views, carries command calls from the
// pages through the call path, emits events and exits. This header names no GTK type, so the
// program entry can use it without the toolkit's headers.

#include "config/config.hpp"
#include "host/call/access.hpp"
#include "host/call/app_handle.hpp"
#include "host/call/command.hpp"
#include "host/call/result.hpp"
#include "host/call/state.hpp"
#include "host/desktop/navigation.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt::host {

// The scheme under which the host serves the application's own pages, and its base URL.
inline constexpr std::string_view kAppScheme = "quelt";
inline constexpr std::string_view kAppBaseUrl = "quelt://localhost/";
// The path of the application's error page, which no asset can take.
inline constexpr std::string_view kErrorPagePath = "/__quelt/error.html";

struct InitScript {
  std::string source;
  bool top_frame_only = true;
};

// What a window loads: an absolute web URL, or a path into the asset table.
struct WindowUrl {
  enum class Kind { external, app_page };
  Kind kind = Kind::app_page;
  std::string value;  // the URL, or the page path without its leading "/"
};

struct WindowSpec {
  std::string label;
  WindowUrl url;
  std::string title;
  int inner_width = 800;  // logical pixels
  int inner_height = 600;
  std::optional<int> min_inner_width;
  std::optional<int> min_inner_height;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool center = false;
  std::vector<InitScript> scripts;
};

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
