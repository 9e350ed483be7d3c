// The application group of the page API: identity, host version, package kind, and the
// listeners of application-level events.
#include "common/process.hpp"
#include "glibutil/gobj.hpp"
#include "host/api/bundle.hpp"
#include "host/api/context.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <unistd.h>

namespace quelt::host {

namespace {

constexpr std::string_view kHostVersion = "1.0.0";

// Application-level events are delivered to pages under this prefix.
constexpr std::string_view kAppEventPrefix = "quelt://app/";

// The events the application as a whole sends.
bool known_app_event(std::string_view name) { return name == "theme-changed"; }

std::string host_version() {
  // Semantic version with the engine and toolkit versions this process runs on as build
  // metadata.
  return std::string(kHostVersion) + "+webkitgtk." + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) + ".gtk." +
         std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "." +
         std::to_string(gtk_get_micro_version());
}

bool dpkg_owns(std::string_view path) {
  process::SpawnOptions opts;
  opts.in = process::Stdio::null;
  opts.out = process::Stdio::null;
  opts.err = process::Stdio::null;
  auto r = process::spawn({"dpkg", "-S", std::string(path)}, opts);
  return r && process::exited_zero(process::wait(r.value().pid));
}

std::string executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

struct ListenArgs {
  std::string event;
  std::uint64_t handler;
};

ListenArgs decode_listen(const Args& a) {
  ListenArgs r{a.required<std::string>("event"), a.required<std::uint64_t>("handler")};
  if (!known_app_event(r.event)) throw ArgError("unknown application event `" + r.event + "`");
  return r;
}

}  // namespace

void add_app_commands(CommandGroup& table, HostContext& host) {
  const config::Identity identity = host.config().identity;
  table["app_name"] = [identity](Invocation&) { return CommandResult::ok(std::string(identity.product_name)); };
  table["app_version"] = [identity](Invocation&) { return CommandResult::ok(std::string(identity.version)); };
  table["app_identifier"] = [identity](Invocation&) { return CommandResult::ok(std::string(identity.identifier)); };
  table["app_host_version"] = [](Invocation&) { return CommandResult::ok(host_version()); };
  table["app_bundle_type"] = [](Invocation&) {
    std::optional<std::string> kind = bundle_type(env, executable(), dpkg_owns);
    return CommandResult::ok(kind ? Json(*kind) : Json(nullptr));
  };
  table["app_supports_multiple_windows"] = [](Invocation&) { return CommandResult::ok(true); };
  table["app_listen"] = [&host](Invocation& inv) {
    ListenArgs a = decode_listen(Args(inv.command, inv.args));
    ListenerRegistry* r = host.listeners(inv.caller.window_label);
    if (r == nullptr) return CommandResult::error("no such window");
    r->add(std::string(kAppEventPrefix) + a.event, a.handler);
    return CommandResult::ok(a.handler);
  };
  table["app_unlisten"] = [&host](Invocation& inv) {
    ListenArgs a = decode_listen(Args(inv.command, inv.args));
    if (ListenerRegistry* r = host.listeners(inv.caller.window_label)) {
      r->remove(std::string(kAppEventPrefix) + a.event, a.handler);
    }
    return CommandResult::ok();
  };
  // Showing or hiding the application, its web data stores, its icon, theme and dock entry
  // are not part of the page API the application grants.
  table.not_granted({"app_show", "app_hide", "app_fetch_data_store_identifiers", "app_remove_data_store",
                     "app_default_window_icon", "app_set_theme", "app_set_dock_visibility"});

  // The theme follows the toolkit's settings; pages hear when it changes. Reading the settings
  // loads the theme, which the first window's load need not wait for: the watch starts when
  // the loop is first idle after that load is on its way (a change before then is not told).
  auto watch = std::make_unique<std::weak_ptr<AppHandle>>(host.handle());
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) return G_SOURCE_REMOVE;
        // Each connection holds its own reference, freed when that connection goes.
        auto notify = [app = *static_cast<std::weak_ptr<AppHandle>*>(p)](GObject*, GParamSpec*) {
          if (auto handle = app.lock()) handle->emit(std::string(kAppEventPrefix) + "theme-changed", toolkit_theme());
        };
        connect_signal(settings, "notify::gtk-theme-name", notify);
        connect_signal(settings, "notify::gtk-application-prefer-dark-theme", notify);
        return G_SOURCE_REMOVE;
      },
      watch.release(), [](gpointer p) { delete static_cast<std::weak_ptr<AppHandle>*>(p); });
}

}  // namespace quelt::host
