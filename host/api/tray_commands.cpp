// The tray icons group of the page API, published through the StatusNotifierItem protocol on
// the session bus: each icon exports an item object of its own, at its own object path,
// with its icon, title, tooltip and status, and its menu through the dbusmenu protocol, and
// registers that path with the desktop's StatusNotifierWatcher (again whenever a watcher
// appears). A click (the panel calling Activate or SecondaryActivate) reaches the pages as
// an event.
#include "common/log.hpp"
#include "glibutil/gobj.hpp"
#include "host/api/image_codec.hpp"
#include "host/api/menu.hpp"

#include <nlohmann/json.hpp>

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quelt::host {

namespace {

constexpr std::string_view kTrayEvent = "quelt://tray-event";
// Each icon's item object is kItemPath/<rid>; the watcher reads it at our connection.
constexpr std::string_view kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewMenu"/>
  </interface>
</node>)XML";

struct Slot;

class Tray : public Resource {
 public:
  ResourceId rid = 0;
  std::string id;
  std::shared_ptr<Image> icon;
  std::shared_ptr<Menu> menu;
  std::string title;
  std::string tooltip;
  std::string temp_dir;
  std::string icon_file;  // the icon written into temp_dir, when one is set
  bool visible = true;
  bool menu_on_left_click = true;
  bool icon_as_template = false;

  ~Tray() override;
  Result<void> start(HostContext& host);
  void signal(const char* name, GVariant* args = nullptr);
  void publish_menu();
  void update_icon();
  // Tells the panels everything anew: on a path that served another icon before, or on a
  // new connection to the bus.
  void announce();

  // Where the icon is published; null while the session bus is away.
  Slot* slot = nullptr;
  // The host outlives every tray icon: the icons live in its resource table, and D-Bus calls
  // reach them only while its main loop runs.
  HostContext* host = nullptr;
  std::shared_ptr<MenuObserver> menu_observer;
};

// One exported item object and its menu. GLib's D-Bus worker thread may still be routing a
// call to an object while the main thread unregisters it, so an object, once exported, stays
// exported until the connection closes, and the icons that come and go reuse the slots:
// a slot without an icon answers as a passive item with nothing in it.
struct Slot {
  std::string item_path;
  std::string menu_path;
  guint object_id = 0;
  GObjectPtr<DbusmenuServer> menu_server;
  Tray* tray = nullptr;
};

GVariant* pixmaps(const Tray* t) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (t != nullptr && t->icon) {
    // ARGB32 in network byte order.
    const auto& rgba = t->icon->rgba();
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(t->icon->width()),
                          static_cast<gint32>(t->icon->height()), bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
  auto* slot = static_cast<Slot*>(data);
  const Tray* t = slot->tray;
  static const std::string none;
  auto text = [t](std::string Tray::*member) { return g_variant_new_string((t != nullptr ? t->*member : none).c_str()); };
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return text(&Tray::id);
  if (n == "Title") return text(&Tray::title);
  if (n == "Status") return g_variant_new_string(t != nullptr && t->visible ? "Active" : "Passive");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return text(&Tray::icon_file);
  if (n == "IconThemePath") return g_variant_new_string("");
  if (n == "IconPixmap") return pixmaps(t);
  if (n == "ToolTip") {
    GVariant* no_icon = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new("(s@a(iiay)ss)", "", no_icon, (t != nullptr ? t->tooltip : none).c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(t != nullptr && t->menu && t->menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(t != nullptr && t->menu ? slot->menu_path.c_str() : "/NO_DBUSMENU");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
  const Tray* t = static_cast<Slot*>(data)->tray;
  std::string_view m = method;
  if (t != nullptr && (m == "Activate" || m == "SecondaryActivate")) {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    t->host->handle()->emit(kTrayEvent, Json{{"id", t->id},
                                             {"type", "Click"},
                                             {"button", m == "Activate" ? "Left" : "Middle"},
                                             {"position", {{"x", x}, {"y", y}}}});
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

GDBusNodeInfo* item_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

// The session bus as the tray icons use it: one connection for every icon, its slots, and
// the watcher's presence. When the bus goes away the icons stay (without a slot) and the
// connection is tried again each second, so they come back with the bus. The process never
// ends because the bus did.
class TrayBus {
 public:
  static TrayBus& get() {
    // Never destroyed: the worker thread of the connection runs until the process ends.
    static auto* bus = new TrayBus;
    return *bus;
  }

  Result<void> attach(Tray& t) {
    if (!bus_) {
      if (std::string error = connect(); !error.empty()) return Result<void>::error("no session bus: " + error);
    }
    trays_.push_back(&t);
    Result<void> placed = place(t);
    if (!placed) trays_.pop_back();
    return placed;
  }

  void detach(Tray& t) {
    std::erase(trays_, &t);
    Slot* slot = std::exchange(t.slot, nullptr);
    if (slot == nullptr) return;
    slot->tray = nullptr;
    // The watcher knows the icon only by its path on our connection: a passive item is one
    // the panels stop showing.
    emit(*slot, "NewStatus", g_variant_new("(s)", "Passive"));
    if (slot->menu_server) {
      GObjectPtr<DbusmenuMenuitem> empty(dbusmenu_menuitem_new());
      dbusmenu_server_set_root(slot->menu_server.get(), empty.get());
    }
  }

  void emit(const Slot& slot, const char* name, GVariant* args) {
    if (!bus_) {
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    g_dbus_connection_emit_signal(bus_.get(), nullptr, slot.item_path.c_str(), "org.kde.StatusNotifierItem", name,
                                  args, nullptr);
  }

 private:
  TrayBus() = default;

  // Empty on success, else why there is no connection.
  std::string connect() {
    GErrorSlot err;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus) return err.message();
    // A connection that closed stays the shared one while anything still holds it.
    if (g_dbus_connection_is_closed(bus.get())) return "the connection is closed";
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    bus_ = std::move(bus);
    g_signal_connect(bus_.get(), "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                       static_cast<TrayBus*>(self)->closed();
                     }),
                     this);
    // Calls back at once when a watcher runs, and again each time one appears.
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          auto* me = static_cast<TrayBus*>(self);
          me->watcher_ = true;
          for (const auto& slot : me->slots_) {
            if (slot->tray != nullptr) me->register_with_watcher(*slot);
          }
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayBus*>(self)->watcher_ = false; }, this,
        nullptr);
    return {};
  }

  Result<void> place(Tray& t) {
    Slot* slot = nullptr;
    for (const auto& s : slots_) {
      if (s->tray == nullptr) {
        slot = s.get();
        break;
      }
    }
    if (slot == nullptr) {
      auto made = std::make_unique<Slot>();
      const std::string n = std::to_string(slots_.size() + 1);
      made->item_path = std::string(kItemPath) + "/" + n;
      made->menu_path = "/MenuBar/" + n;
      GErrorSlot err;
      made->object_id = g_dbus_connection_register_object(bus_.get(), made->item_path.c_str(),
                                                          item_info()->interfaces[0], &kVTable, made.get(), nullptr,
                                                          err.out());
      if (made->object_id == 0) return Result<void>::error("cannot export the tray icon: " + err.message());
      slot = made.get();
      slots_.push_back(std::move(made));
    }
    slot->tray = &t;
    t.slot = slot;
    t.announce();
    if (watcher_) register_with_watcher(*slot);
    return Result<void>::ok();
  }

  // An object path registers the item at that path on the caller's connection.
  void register_with_watcher(const Slot& slot) {
    g_dbus_connection_call(bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", slot.item_path.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void closed() {
    // Nothing arrives on a closed connection any more, so its objects can go now; every
    // reference to it is let go, so that the next connection is a new one.
    for (const auto& slot : slots_) {
      if (slot->tray != nullptr) slot->tray->slot = nullptr;
      g_dbus_connection_unregister_object(bus_.get(), slot->object_id);
    }
    slots_.clear();
    if (watch_id_ != 0) g_bus_unwatch_name(std::exchange(watch_id_, 0));
    watcher_ = false;
    g_signal_handlers_disconnect_by_data(bus_.get(), this);
    bus_.reset();
    log::note("the session bus closed; the tray icons come back when it does");
    if (retry_id_ == 0) retry_id_ = g_timeout_add_seconds(1, retry, this);
  }

  static gboolean retry(gpointer self) {
    auto* me = static_cast<TrayBus*>(self);
    if (me->trays_.empty() || me->connect().empty()) {
      for (Tray* t : me->trays_) static_cast<void>(me->place(*t));
      me->retry_id_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  GObjectPtr<GDBusConnection> bus_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Tray*> trays_;
  guint watch_id_ = 0;
  guint retry_id_ = 0;
  bool watcher_ = false;
};

// What a click on a published item reaches.
struct ItemClick {
  HostContext* host;
  std::weak_ptr<MenuItem> item;
};

void add_children(HostContext& host, DbusmenuMenuitem* parent, const Menu& menu) {
  for (const auto& item : menu.items()) {
    GObjectPtr<DbusmenuMenuitem> owned(dbusmenu_menuitem_new());
    DbusmenuMenuitem* node = owned.get();
    const bool separator = item->is_separator();
    if (separator) {
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_LABEL, item->text.c_str());
      dbusmenu_menuitem_property_set_bool(node, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
    }
    if (item->kind == ItemKind::check) {
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(node, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         item->checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                       : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (item->children) {
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      add_children(host, node, *item->children);
    } else if (!separator) {
      connect_signal(node, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     [click = ItemClick{&host, item}](DbusmenuMenuitem*, guint) {
                       auto item = click.item.lock();
                       if (!item) return;
                       if (item->kind == ItemKind::check) {
                         item->checked = !item->checked;
                         click.host->menus().item_changed(*item);
                       }
                       activate_item(*click.host, *item);
                     });
    }
    dbusmenu_menuitem_child_append(parent, node);
  }
}

Tray::~Tray() {
  if (host != nullptr) {
    auto& ids = host->tray_ids();
    if (auto it = ids.find(id); it != ids.end() && it->second == rid) ids.erase(it);
    TrayBus::get().detach(*this);
  }
  if (!icon_file.empty()) ::unlink(icon_file.c_str());
}

void Tray::signal(const char* name, GVariant* args) {
  if (slot == nullptr) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  TrayBus::get().emit(*slot, name, args);
}

void Tray::publish_menu() {
  if (slot == nullptr) return;
  if (menu) {
    if (!slot->menu_server) slot->menu_server.reset(dbusmenu_server_new(slot->menu_path.c_str()));
    GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    add_children(*host, root.get(), *menu);
    dbusmenu_server_set_root(slot->menu_server.get(), root.get());
  } else if (slot->menu_server) {
    GObjectPtr<DbusmenuMenuitem> empty(dbusmenu_menuitem_new());
    dbusmenu_server_set_root(slot->menu_server.get(), empty.get());
  }
  signal("NewMenu");
}

void Tray::update_icon() {
  if (!icon_file.empty()) {
    ::unlink(icon_file.c_str());
    icon_file.clear();
  }
  // Panels that read icons by name get a PNG file in the chosen folder.
  if (icon && !temp_dir.empty()) {
    std::string path = temp_dir + "/quelt-tray-" + std::to_string(::getpid()) + "-" + std::to_string(rid) + ".png";
    if (write_png(*icon, path)) icon_file = path;
  }
  signal("NewIcon");
}

void Tray::announce() {
  publish_menu();
  signal("NewIcon");
  signal("NewTitle");
  signal("NewToolTip");
  signal("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

Result<void> Tray::start(HostContext& owner) {
  host = &owner;
  return TrayBus::get().attach(*this);
}

template <class F>
Handler on_tray(HostContext& host, F f) {
  return [&host, f](Invocation& inv) -> CommandResult {
    Args a(inv.command, inv.args);
    return f(*resource_arg<Tray>(host.resources(), a, "rid"), a, host);
  };
}

}  // namespace

void add_tray_commands(CommandGroup& t, HostContext& host) {
  t["tray_new"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    auto tray = std::make_shared<Tray>();
    tray->icon = optional_resource_arg<Image>(host.resources(), a, "icon");
    tray->menu = optional_resource_arg<Menu>(host.resources(), a, "menu");
    tray->title = a.optional<std::string>("title").value_or("");
    tray->tooltip = a.optional<std::string>("tooltip").value_or("");
    tray->menu_on_left_click = a.optional<bool>("menuOnLeftClick").value_or(true);
    tray->icon_as_template = a.optional<bool>("iconAsTemplate").value_or(false);
    tray->temp_dir = a.optional<std::string>("tempDirPath").value_or("");
    std::string id = a.optional<std::string>("id").value_or("");
    auto& ids = host.tray_ids();
    if (auto it = ids.find(id); !id.empty() && it != ids.end() && host.resources().get<Tray>(it->second)) {
      return CommandResult::error("a tray icon with the id `" + id + "` already exists");
    }
    tray->rid = host.resources().add(tray);
    tray->id = id.empty() ? "tray-" + std::to_string(tray->rid) : id;
    if (Result<void> started = tray->start(host); !started) {
      host.resources().close(tray->rid);
      return CommandResult::error(started.error());
    }
    ids[tray->id] = tray->rid;
    // The published menu follows every change of the menus.
    std::weak_ptr<Tray> weak = tray;
    tray->menu_observer = std::make_shared<MenuObserver>([weak](const MenuChange&) {
      if (auto t = weak.lock(); t && t->menu) t->publish_menu();
    });
    host.menus().observe(tray->menu_observer);
    tray->update_icon();
    return CommandResult::ok(Json{{"rid", tray->rid}, {"id", tray->id}});
  };
  t["tray_get_by_id"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    auto& ids = host.tray_ids();
    auto it = ids.find(a.required<std::string>("id"));
    if (it == ids.end() || !host.resources().get<Tray>(it->second)) return CommandResult::ok();
    return CommandResult::ok(it->second);
  };
  t["tray_remove_by_id"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    auto& ids = host.tray_ids();
    auto it = ids.find(a.required<std::string>("id"));
    if (it == ids.end()) return CommandResult::ok(false);
    ResourceId rid = it->second;
    return CommandResult::ok(host.resources().get<Tray>(rid) != nullptr && host.resources().close(rid));
  };
  t["tray_set_icon"] = on_tray(host, [](Tray& tray, const Args& a, HostContext& h) {
    tray.icon = optional_resource_arg<Image>(h.resources(), a, "icon");
    tray.update_icon();
    return CommandResult::ok();
  });
  // Template icons are a macOS notion; the flag is kept but draws nothing differently.
  t["tray_set_icon_as_template"] = on_tray(host, [](Tray& tray, const Args& a, HostContext&) {
    tray.icon_as_template = a.required<bool>("asTemplate");
    return CommandResult::ok();
  });
  t["tray_set_menu"] = on_tray(host, [](Tray& tray, const Args& a, HostContext& h) {
    tray.menu = optional_resource_arg<Menu>(h.resources(), a, "menu");
    tray.publish_menu();
    return CommandResult::ok();
  });
  auto on_left = [](Tray& tray, const Args& a, HostContext&) {
    tray.menu_on_left_click = a.required<bool>("onLeft");
    return CommandResult::ok();
  };
  t["tray_set_show_menu_on_left_click"] = on_tray(host, on_left);
  t["tray_set_menu_on_left_click"] = on_tray(host, on_left);
  t["tray_set_temp_dir_path"] = on_tray(host, [](Tray& tray, const Args& a, HostContext&) {
    tray.temp_dir = a.optional<std::string>("path").value_or("");
    tray.update_icon();
    return CommandResult::ok();
  });
  t["tray_set_title"] = on_tray(host, [](Tray& tray, const Args& a, HostContext&) {
    tray.title = a.optional<std::string>("title").value_or("");
    tray.signal("NewTitle");
    return CommandResult::ok();
  });
  t["tray_set_tooltip"] = on_tray(host, [](Tray& tray, const Args& a, HostContext&) {
    tray.tooltip = a.optional<std::string>("tooltip").value_or("");
    tray.signal("NewToolTip");
    return CommandResult::ok();
  });
  t["tray_set_visible"] = on_tray(host, [](Tray& tray, const Args& a, HostContext&) {
    tray.visible = a.required<bool>("visible");
    tray.signal("NewStatus", g_variant_new("(s)", tray.visible ? "Active" : "Passive"));
    return CommandResult::ok();
  });
}

}  // namespace quelt::host
