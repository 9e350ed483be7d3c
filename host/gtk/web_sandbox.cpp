/*
 * Readies and turns on the sandbox of a context's web processes. BusLookup gathers two D-Bus
 * addresses, start before finish, and confine_web_processes hands them to the probe, whose answer
 * decides between enabling the sandbox, a warning and an error. The folder check stands apart and
 * works only by changing the environment.
 */
#include "host/gtk/web_sandbox.hpp"

#include "common/log.hpp"
#include "glibutil/gobj.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>
#include <cerrno>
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
  // Takes ownership of the buffer GDK allocated, so it is freed on return; the string is cut by
  // length, not by a terminator.
  GCharPtr owned(reinterpret_cast<gchar*>(data));
  return owned && length > 0 ? std::string(owned.get(), static_cast<std::size_t>(length)) : std::string();
}

// The accessibility bus address as the session bus's accessibility service answers it.
std::string answered_on_session_bus() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return {};
  // Blocks for at most 5000 ms; a failed call or a timeout ends as an empty address.
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return {};
  const gchar* address = nullptr;
  // "&s" borrows the text from reply, so it must be copied into the returned string before reply
  // is released.
  g_variant_get(reply.get(), "(&s)", &address);
  return address != nullptr ? address : "";
}

// Only "0" or an unset variable leaves the sandbox on: "1" gives true, and so does an empty value.
bool engine_switched_off() {
  const char* value = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

}  // namespace

void use_only_usable_user_folders() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    // An unset or empty variable is left alone; otherwise the check itself creates the missing
    // folders, open to the user only.
    if (value == nullptr || *value == '\0' || g_mkdir_with_parents(value, 0700) == 0) continue;
    log::warning(std::string(name) + " is " + value + ", which cannot be made a folder (" + g_strerror(errno) +
                 "): using the default instead");
    g_unsetenv(name);
  }
}

BusLookup::~BusLookup() {
  if (asking_.joinable()) asking_.join();
}

void BusLookup::start() {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  session_ = session != nullptr ? session : "";
  const char* env = std::getenv("AT_SPI_BUS_ADDRESS");
  if (env != nullptr && *env != '\0') {
    accessibility_ = env;
    return;
  }
  accessibility_ = announced_on_display();
  // The thread writes accessibility_ without a lock, so nothing may read it until finish has
  // joined.
  if (accessibility_.empty()) asking_ = std::thread([this] { accessibility_ = answered_on_session_bus(); });
}

std::vector<sandbox::Bus> BusLookup::finish() {
  // Not joinable when the address was found without asking; a second call then skips the join too.
  if (asking_.joinable()) asking_.join();
  return {{"session bus", session_}, {"accessibility bus", accessibility_}};
}

Result<void> confine_web_processes(WebKitWebContext* context, sandbox::Probe& probe,
                                   const std::vector<sandbox::Bus>& buses, bool required) {
  sandbox::Availability availability = probe.finish(buses, engine_switched_off());
  if (availability.available()) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return Result<void>::ok();
  }
  std::string line = sandbox::unavailable_message(availability.reason());
  if (required) return Result<void>::error(line);
  log::write(log::Level::warning, line, line);
  return Result<void>::ok();
}

}  // namespace quelt::host
