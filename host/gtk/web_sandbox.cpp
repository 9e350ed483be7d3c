#include "host/gtk/web_sandbox.hpp"

#include "host/gtk/gobj.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quelt::host {

namespace {

// The accessibility bus address as announced on the X display's root window, where the
// accessibility bus launcher of the session puts it.
std::string announced_on_display() {
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr) return {};
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(root, gdk_atom_intern_static_string("AT_SPI_BUS"), gdk_atom_intern_static_string("STRING"), 0,
                        8192, FALSE, &type, &format, &length, &data)) {
    return {};
  }
  GCharPtr owned(reinterpret_cast<gchar*>(data));
  return owned && length > 0 ? std::string(owned.get(), static_cast<std::size_t>(length)) : std::string();
}

// The accessibility bus address as the session bus's accessibility service answers it.
std::string answered_on_session_bus() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return {};
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return {};
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address != nullptr ? address : "";
}

// The accessibility bus the engine will hand to its D-Bus proxy, found where the engine looks:
// the environment, then the display, then the session bus.
std::string accessibility_bus_address() {
  const char* env = std::getenv("AT_SPI_BUS_ADDRESS");
  if (env != nullptr && *env != '\0') return env;
  std::string announced = announced_on_display();
  if (!announced.empty()) return announced;
  return answered_on_session_bus();
}

bool engine_switched_off() {
  const char* value = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

}  // namespace

Result<void> confine_web_processes(WebKitWebContext* context, sandbox::Probe& probe, bool required) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::vector<sandbox::Bus> buses{{"session bus", session != nullptr ? session : ""},
                                  {"accessibility bus", accessibility_bus_address()}};
  sandbox::Availability availability = probe.finish(buses, engine_switched_off());
  if (availability.available()) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return Result<void>::ok();
  }
  std::string line = sandbox::unavailable_message(availability.reason());
  if (required) return Result<void>::error(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return Result<void>::ok();
}

}  // namespace quelt::host
