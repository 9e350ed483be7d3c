#pragma once
// What the host's built-in command groups reach of the running host: its windows and web
// views by label, the configuration, the application handle, the resource table and the
// listener registries of the pages. The host implements it; each group's table of
// commands holds a reference to it for the life of the application. It also holds what
// the groups keep between calls: the menus and the ids of the tray icons.

#include "call/app_handle.hpp"
#include "call/command.hpp"
#include "call/events.hpp"
#include "config/config.hpp"
#include "host/api/menu_model.hpp"
#include "host/api/resources.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::host {

class HostContext {
 public:
  virtual ~HostContext() = default;

  virtual const config::AppConfig& config() const = 0;
  virtual std::shared_ptr<AppHandle> handle() const = 0;
  virtual ResourceTable& resources() = 0;

  // The labels of the open windows, in label order.
  virtual std::vector<std::string> window_labels() const = 0;
  // The window or web view with this label; nullptr when there is none.
  virtual GtkWindow* window(std::string_view label) const = 0;
  virtual WebKitWebView* web_view(std::string_view label) const = 0;
  // Puts bar at the top of the window with this label, above everything else the window
  // shows over its page; false when there is no such window.
  virtual bool add_menu_bar(std::string_view label, GtkWidget* bar) = 0;
  // The listener registry of the page in this window; nullptr when there is none.
  virtual ListenerRegistry* listeners(std::string_view label) const = 0;

  MenuModel& menus() { return menus_; }
  // The tray icons by the ids they were made with.
  std::map<std::string, ResourceId, std::less<>>& tray_ids() { return tray_ids_; }

 private:
  MenuModel menus_;
  std::map<std::string, ResourceId, std::less<>> tray_ids_;
};

// The label a command acts on: its "label" argument when given, else the calling window.
std::string target_label(const Args& args, const Invocation& inv);

// A command on the window or web view of the target label: finds it with the HostContext
// member find, fails with not_found when there is none, and otherwise runs
// f(found, args, label).
template <class Found, class F>
Handler on_target(HostContext& host, Found* (HostContext::*find)(std::string_view) const, const char* not_found,
                  F f) {
  return [&host, find, not_found, f](Invocation& inv) -> CommandResult {
    Args a(inv.command, inv.args);
    std::string label = target_label(a, inv);
    Found* found = (host.*find)(label);
    if (found == nullptr) return CommandResult::error(not_found);
    return f(found, a, label);
  };
}

// "dark" or "light", from the toolkit's settings: the dark preference, or a theme whose name
// ends in "-dark".
std::string toolkit_theme();

// Every command the pages may call: the host's nine built-in groups ("core:app",
// "core:event", ...), each declared by its own file, then the application's groups. The
// command table and the permission data are both built from these declarations.
std::vector<CommandGroup> command_groups(HostContext& host, std::vector<CommandGroup> application);

// One group each, in host/api/<group>_commands.cpp; the events group is in call/events.
void add_app_commands(CommandGroup& table, HostContext& host);
void add_window_commands(CommandGroup& table, HostContext& host);
void add_webview_commands(CommandGroup& table, HostContext& host);
void add_image_commands(CommandGroup& table, HostContext& host);
void add_resource_commands(CommandGroup& table, HostContext& host);
void add_menu_commands(CommandGroup& table, HostContext& host);
void add_tray_commands(CommandGroup& table, HostContext& host);

}  // namespace quelt::host
