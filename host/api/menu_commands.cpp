// The menus group of the page API over GTK menus: menus and items in the resource table,
// shown as a window's menu bar or as a popup, with clicks sent to the pages as events.
#include "host/api/accelerator.hpp"
#include "host/gtk/gobj.hpp"
#include "host/api/menu.hpp"

#include <algorithm>

namespace quelt::host {

namespace {

// The host the menus act in; there is one application per process.
HostContext* g_host = nullptr;
std::vector<std::weak_ptr<std::function<void()>>> g_observers;

void notify_observers() {
  auto observers = g_observers;
  g_observers.erase(std::remove_if(g_observers.begin(), g_observers.end(), [](auto& w) { return w.expired(); }),
                    g_observers.end());
  for (auto& weak : observers) {
    if (auto f = weak.lock()) (*f)();
  }
}

const char* kLabelKey = "quelt-menu-label";
const char* kImageKey = "quelt-menu-image";
const char* kSyncKey = "quelt-menu-syncing";

struct Predefined {
  const char* name;
  const char* text;
};
constexpr Predefined kPredefined[] = {
    {"Separator", ""},  {"Copy", "Copy"},       {"Cut", "Cut"},           {"Paste", "Paste"},
    {"SelectAll", "Select All"}, {"Undo", "Undo"}, {"Redo", "Redo"},     {"CloseWindow", "Close Window"},
    {"Quit", "Quit"},
};

const Predefined* find_predefined(std::string_view name) {
  for (const Predefined& p : kPredefined) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

// The web view of the window the user works in: the focused one, else the first.
WebKitWebView* active_view() {
  if (g_host == nullptr) return nullptr;
  WebKitWebView* first = nullptr;
  for (const std::string& label : g_host->window_labels()) {
    GtkWindow* w = g_host->window(label);
    if (first == nullptr) first = g_host->web_view(label);
    if (w != nullptr && gtk_window_is_active(w)) return g_host->web_view(label);
  }
  return first;
}

void apply_to_widget(const MenuItem& item, GtkWidget* w) {
  gtk_widget_set_sensitive(w, item.enabled);
  if (item.kind == ItemKind::separator || (item.kind == ItemKind::predefined && item.predefined == "Separator")) return;
  if (auto* label = static_cast<GtkAccelLabel*>(g_object_get_data(G_OBJECT(w), kLabelKey))) {
    gtk_label_set_text(GTK_LABEL(label), item.text.c_str());
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    if (auto accel = toolkit_accelerator(item.accelerator)) gtk_accelerator_parse(accel->c_str(), &key, &mods);
    gtk_accel_label_set_accel(label, key, mods);
  }
  if (auto* image = static_cast<GtkImage*>(g_object_get_data(G_OBJECT(w), kImageKey))) {
    if (item.icon) {
      const Image& i = *item.icon;
      GBytesPtr bytes(g_bytes_new(i.rgba().data(), i.rgba().size()));
      GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(i.width()), static_cast<int>(i.height()),
                                                           static_cast<int>(i.width() * 4)));
      GObjectPtr<GdkPixbuf> small(gdk_pixbuf_scale_simple(full.get(), 16, 16, GDK_INTERP_BILINEAR));
      gtk_image_set_from_pixbuf(image, small.get());
      gtk_widget_show(GTK_WIDGET(image));
    } else {
      gtk_image_clear(image);
      gtk_widget_hide(GTK_WIDGET(image));
    }
  }
  if (item.kind == ItemKind::check && GTK_IS_CHECK_MENU_ITEM(w)) {
    g_object_set_data(G_OBJECT(w), kSyncKey, GINT_TO_POINTER(1));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
    g_object_set_data(G_OBJECT(w), kSyncKey, nullptr);
  }
}

// Heap-held weak references handed to signal handlers, freed with their closures.
template <class T>
gpointer weak_box(const std::shared_ptr<T>& p) {
  return new std::weak_ptr<T>(p);
}
template <class T>
void free_weak_box(gpointer p, GClosure*) {
  delete static_cast<std::weak_ptr<T>*>(p);
}

void on_item_activate(GtkMenuItem* widget, gpointer data) {
  auto item = static_cast<std::weak_ptr<MenuItem>*>(data)->lock();
  if (!item) return;
  if (item->kind == ItemKind::submenu) return;
  if (item->kind == ItemKind::check) {
    // Setting the state from the model also emits "toggled"; only a user's click counts.
    if (g_object_get_data(G_OBJECT(widget), kSyncKey) != nullptr) return;
    item->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    item->changed();
  }
  activate_item(*item);
}

void on_item_widget_destroy(GtkWidget* widget, gpointer data) {
  if (auto item = static_cast<std::weak_ptr<MenuItem>*>(data)->lock()) {
    std::erase(item->widgets, widget);
  }
}

void on_shell_destroy(GtkWidget* widget, gpointer data) {
  if (auto menu = static_cast<std::weak_ptr<Menu>*>(data)->lock()) {
    std::erase(menu->shells, GTK_MENU_SHELL(widget));
  }
}

GtkWidget* make_item_widget(const std::shared_ptr<MenuItem>& item) {
  const bool separator = item->kind == ItemKind::separator ||
                         (item->kind == ItemKind::predefined && item->predefined == "Separator");
  GtkWidget* w;
  if (separator) {
    w = gtk_separator_menu_item_new();
  } else {
    w = item->kind == ItemKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* image = gtk_image_new();
    GtkWidget* label = gtk_accel_label_new(item->text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), w);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_widget_show(label);
    gtk_widget_show(box);
    gtk_container_add(GTK_CONTAINER(w), box);
    g_object_set_data(G_OBJECT(w), kLabelKey, label);
    g_object_set_data(G_OBJECT(w), kImageKey, image);
    g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), weak_box(item), free_weak_box<MenuItem>,
                          GConnectFlags(0));
  }
  if (item->kind == ItemKind::submenu && item->children) {
    GtkWidget* sub = gtk_menu_new();
    render_menu(item->children, GTK_MENU_SHELL(sub));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
  }
  item->widgets.push_back(w);
  g_signal_connect_data(w, "destroy", G_CALLBACK(on_item_widget_destroy), weak_box(item), free_weak_box<MenuItem>,
                        GConnectFlags(0));
  apply_to_widget(*item, w);
  gtk_widget_show(w);
  return w;
}

void fill(Menu& menu, GtkMenuShell* shell) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  for (const auto& item : menu.items) gtk_menu_shell_append(shell, make_item_widget(item));
}

// Ids of the page's choosing, or generated ones.
std::string next_id(std::string_view prefix) {
  static std::uint64_t n = 0;
  return std::string(prefix) + std::to_string(++n);
}

bool reaches(const Menu& from, const Menu* target) {
  if (&from == target) return true;
  for (const auto& item : from.items) {
    if (item->children && reaches(*item->children, target)) return true;
  }
  return false;
}

std::shared_ptr<MenuItem> new_item(ResourceTable& table, ItemKind kind) {
  auto item = std::make_shared<MenuItem>();
  item->kind = kind;
  item->rid = table.add(item);
  return item;
}

std::shared_ptr<Menu> new_menu(ResourceTable& table, std::string id) {
  auto menu = std::make_shared<Menu>();
  menu->id = id.empty() ? next_id("menu-") : std::move(id);
  menu->rid = table.add(menu);
  return menu;
}

// Builds items from their descriptions: {"rid"} for an existing item, {"item": name} for a
// predefined one, {"text", "items": [...]} for a submenu, {"text", "checked"} for a check
// item and {"text"} for a plain one; "id", "enabled", "accelerator" and "icon" (an image
// rid) are optional. Items are made in the table as they are read; on an error the ones
// already made stay unused in it.
std::vector<std::shared_ptr<MenuItem>> build_items(ResourceTable& table, const Json& list, std::string_view command,
                                                   std::string& error);

std::shared_ptr<MenuItem> build_item(ResourceTable& table, const Json& spec, std::string_view command,
                                     std::string& error) {
  if (!spec.is_object()) {
    error = "invalid menu item: " + describe_json(spec) + ", expected a map";
    return nullptr;
  }
  Args a(command, spec);
  if (auto rid = a.optional<std::uint64_t>("rid")) {
    auto item = table.get<MenuItem>(*rid);
    if (!item) error = invalid_resource_text(*rid);
    return item;
  }
  std::shared_ptr<MenuItem> item;
  if (auto name = a.optional<std::string>("item")) {
    const Predefined* p = find_predefined(*name);
    if (p == nullptr) {
      error = "unknown predefined menu item `" + *name + "`";
      return nullptr;
    }
    item = new_item(table, ItemKind::predefined);
    item->predefined = p->name;
    item->text = a.optional<std::string>("text").value_or(p->text);
  } else {
    std::optional<Json> children = a.optional<Json>("items");
    std::optional<bool> checked = a.optional<bool>("checked");
    ItemKind kind = children ? ItemKind::submenu : checked ? ItemKind::check : ItemKind::normal;
    std::string text = a.required<std::string>("text");
    item = new_item(table, kind);
    item->text = std::move(text);
    item->checked = checked.value_or(false);
    if (children) {
      item->children = std::make_shared<Menu>();
      item->children->id = "submenu-" + std::to_string(item->rid);
      item->children->items = build_items(table, *children, command, error);
      if (!error.empty()) return nullptr;
    }
  }
  item->id = a.optional<std::string>("id").value_or(std::to_string(item->rid));
  item->enabled = a.optional<bool>("enabled").value_or(true);
  if (auto accel = a.optional<std::string>("accelerator")) {
    if (!toolkit_accelerator(*accel)) {
      error = "invalid accelerator `" + *accel + "`";
      return nullptr;
    }
    item->accelerator = *accel;
  }
  if (auto icon = a.optional<std::uint64_t>("icon")) {
    item->icon = table.get<Image>(*icon);
    if (!item->icon) {
      error = invalid_resource_text(*icon);
      return nullptr;
    }
  }
  return item;
}

std::vector<std::shared_ptr<MenuItem>> build_items(ResourceTable& table, const Json& list, std::string_view command,
                                                   std::string& error) {
  std::vector<std::shared_ptr<MenuItem>> out;
  if (!list.is_array()) {
    error = "invalid menu items: " + describe_json(list) + ", expected a sequence";
    return out;
  }
  for (const Json& spec : list) {
    auto item = build_item(table, spec, command, error);
    if (!item) return {};
    out.push_back(std::move(item));
  }
  return out;
}

// The menu a command names by "rid": a menu, or a submenu item's items.
std::shared_ptr<Menu> menu_arg(ResourceTable& table, const Args& a, std::string& error) {
  ResourceId rid = a.required<std::uint64_t>("rid");
  if (auto menu = table.get<Menu>(rid)) return menu;
  if (auto item = table.get<MenuItem>(rid); item && item->children) return item->children;
  error = invalid_resource_text(rid);
  return nullptr;
}

Json items_json(const Menu& menu) {
  Json list = Json::array();
  for (const auto& item : menu.items) list.push_back(item_json(*item));
  return list;
}

const MenuItem* find_by_id(const Menu& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item.get();
    if (item->children) {
      if (const MenuItem* found = find_by_id(*item->children, id)) return found;
    }
  }
  return nullptr;
}

// Adds items to a menu at a position; refuses a submenu that would contain itself.
CommandResult add_items(HostContext& host, Invocation& inv, bool front, bool at_position) {
  Args a(inv.command, inv.args);
  std::string error;
  auto menu = menu_arg(host.resources(), a, error);
  if (!menu) return CommandResult::error(error);
  Json specs = a.required<Json>("items");
  std::optional<std::uint64_t> position;
  if (at_position) {
    position = a.required<std::uint64_t>("position");
    if (*position > menu->items.size()) return CommandResult::error("position is out of range");
  }
  auto items = build_items(host.resources(), specs, inv.command, error);
  if (!error.empty()) return CommandResult::error(error);
  for (const auto& item : items) {
    if (item->children && reaches(*item->children, menu.get())) {
      return CommandResult::error("a submenu cannot contain itself");
    }
  }
  std::size_t at = at_position ? *position : front ? 0 : menu->items.size();
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  menu->changed();
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item_json(*item));
  return CommandResult::ok(out);
}

template <class F>
Handler on_item(HostContext& host, F f) {
  return [&host, f](Invocation& inv) -> CommandResult {
    Args a(inv.command, inv.args);
    ResourceId rid = a.required<std::uint64_t>("rid");
    auto item = host.resources().get<MenuItem>(rid);
    if (!item) return CommandResult::error(invalid_resource_text(rid));
    return f(*item, a);
  };
}

void install_menu_bar(HostContext& host, const std::string& label, const std::shared_ptr<Menu>& menu) {
  GtkBox* box = host.content_box(label);
  if (box == nullptr) return;
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "quelt-menu-bar"))) gtk_widget_destroy(old);
  GtkWidget* bar = gtk_menu_bar_new();
  render_menu(menu, GTK_MENU_SHELL(bar));
  gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
  gtk_widget_show(bar);
  g_object_set_data(G_OBJECT(box), "quelt-menu-bar", bar);
  g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* bar, gpointer box) {
                     if (g_object_get_data(G_OBJECT(box), "quelt-menu-bar") == bar) {
                       g_object_set_data(G_OBJECT(box), "quelt-menu-bar", nullptr);
                     }
                   }),
                   box);
}

Json default_menu_spec() {
  return Json::array({
      {{"text", "File"}, {"items", Json::array({{{"item", "CloseWindow"}}, {{"item", "Quit"}}})}},
      {{"text", "Edit"},
       {"items", Json::array({{{"item", "Undo"}}, {{"item", "Redo"}}, {{"item", "Separator"}}, {{"item", "Cut"}},
                              {{"item", "Copy"}}, {{"item", "Paste"}}, {{"item", "Separator"}},
                              {{"item", "SelectAll"}}})}},
  });
}

}  // namespace

MenuItem::~MenuItem() = default;
Menu::~Menu() = default;

void MenuItem::changed() {
  auto widgets_now = widgets;
  for (GtkWidget* w : widgets_now) apply_to_widget(*this, w);
  notify_observers();
}

void Menu::changed() {
  auto shells_now = shells;
  for (GtkMenuShell* s : shells_now) fill(*this, s);
  notify_observers();
}

void render_menu(const std::shared_ptr<Menu>& menu, GtkMenuShell* shell) {
  menu->shells.push_back(shell);
  g_signal_connect_data(shell, "destroy", G_CALLBACK(on_shell_destroy), weak_box(menu), free_weak_box<Menu>,
                        GConnectFlags(0));
  // The shell keeps the model alive, so a shown menu keeps working after its handle closes.
  g_object_set_data_full(G_OBJECT(shell), "quelt-menu-model", new std::shared_ptr<Menu>(menu),
                         [](gpointer p) { delete static_cast<std::shared_ptr<Menu>*>(p); });
  fill(*menu, shell);
}

void add_menu_observer(std::weak_ptr<std::function<void()>> observer) { g_observers.push_back(std::move(observer)); }

Json item_json(const MenuItem& item) {
  static const char* kinds[] = {"Normal", "Check", "Submenu", "Separator", "Predefined"};
  Json j{{"rid", item.rid},     {"id", item.id}, {"kind", kinds[static_cast<int>(item.kind)]},
         {"text", item.text},   {"enabled", item.enabled}};
  if (item.kind == ItemKind::check) j["checked"] = item.checked;
  if (item.kind == ItemKind::predefined) j["item"] = item.predefined;
  if (!item.accelerator.empty()) j["accelerator"] = item.accelerator;
  return j;
}

void activate_item(const MenuItem& item) {
  if (item.kind == ItemKind::predefined) {
    const std::string& p = item.predefined;
    if (p == "Quit") {
      if (g_host != nullptr) g_host->handle()->exit(0);
      return;
    }
    WebKitWebView* view = active_view();
    if (p == "CloseWindow") {
      if (view != nullptr) gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
      return;
    }
    static const std::pair<const char*, const char*> editing[] = {
        {"Copy", WEBKIT_EDITING_COMMAND_COPY},   {"Cut", WEBKIT_EDITING_COMMAND_CUT},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO},
    };
    for (auto [name, command] : editing) {
      if (p == name && view != nullptr) webkit_web_view_execute_editing_command(view, command);
    }
    return;
  }
  if (g_host != nullptr) g_host->handle()->emit(kMenuEvent, Json{{"id", item.id}});
}

void add_menu_commands(CommandGroup& t, HostContext& host) {
  g_host = &host;
  auto create = [&host](Invocation& inv, const Json& specs) -> CommandResult {
    Args a(inv.command, inv.args);
    std::string error;
    auto items = build_items(host.resources(), specs, inv.command, error);
    if (!error.empty()) return CommandResult::error(error);
    auto menu = new_menu(host.resources(), a.optional<std::string>("id").value_or(""));
    menu->items = std::move(items);
    return CommandResult::ok(Json{{"rid", menu->rid}, {"id", menu->id}});
  };
  t["menu_new"] = [create](Invocation& inv) {
    Args a(inv.command, inv.args);
    return create(inv, a.optional<Json>("items").value_or(Json::array()));
  };
  t["menu_create_default"] = [create](Invocation& inv) { return create(inv, default_menu_spec()); };
  t["menu_append"] = [&host](Invocation& inv) { return add_items(host, inv, false, false); };
  t["menu_prepend"] = [&host](Invocation& inv) { return add_items(host, inv, true, false); };
  t["menu_insert"] = [&host](Invocation& inv) { return add_items(host, inv, false, true); };
  t["menu_remove"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    ResourceId item = a.required<std::uint64_t>("item");
    auto it = std::find_if(menu->items.begin(), menu->items.end(), [item](auto& i) { return i->rid == item; });
    if (it == menu->items.end()) return CommandResult::error("the item is not in this menu");
    menu->items.erase(it);
    menu->changed();
    return CommandResult::ok();
  };
  t["menu_remove_at"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    auto position = a.required<std::uint64_t>("position");
    if (position >= menu->items.size()) return CommandResult::ok();
    auto item = menu->items[position];
    menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
    menu->changed();
    return CommandResult::ok(item_json(*item));
  };
  t["menu_items"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    return CommandResult::ok(items_json(*menu));
  };
  t["menu_get"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    const MenuItem* item = find_by_id(*menu, a.required<std::string>("id"));
    return CommandResult::ok(item != nullptr ? item_json(*item) : Json(nullptr));
  };
  t["menu_popup"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    std::string label = target_label(a, inv);
    GtkWindow* window = host.window(label);
    if (window == nullptr) return CommandResult::error("window not found");
    std::optional<Json> at = a.optional<Json>("at");
    GtkWidget* popup = gtk_menu_new();
    render_menu(menu, GTK_MENU_SHELL(popup));
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
    // The popup goes away once it closes; the idle lets an activated item run first.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add([](gpointer w) -> gboolean {
                         gtk_widget_destroy(GTK_WIDGET(w));
                         return G_SOURCE_REMOVE;
                       }, shell);
                     }),
                     nullptr);
    if (at) {
      Args p(inv.command, *at);
      double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
      // The position is in physical pixels inside the window's client area.
      GdkRectangle rect{static_cast<int>(p.required<double>("x") / scale), static_cast<int>(p.required<double>("y") / scale),
                        1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(popup), gtk_widget_get_window(GTK_WIDGET(window)), &rect,
                             GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
    return CommandResult::ok();
  };
  t["menu_set_as_window_menu"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    std::string label = target_label(a, inv);
    if (host.content_box(label) == nullptr) return CommandResult::error("window not found");
    install_menu_bar(host, label, menu);
    return CommandResult::ok();
  };
  // There is no global application menu here: the application's menu is the menu bar of
  // every open window.
  t["menu_set_as_app_menu"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string error;
    auto menu = menu_arg(host.resources(), a, error);
    if (!menu) return CommandResult::error(error);
    for (const std::string& label : host.window_labels()) install_menu_bar(host, label, menu);
    return CommandResult::ok();
  };
  auto macos_only = [](const char* what) {
    std::string text = std::string(what) + " exists only on macOS";
    return [text](Invocation&) { return CommandResult::error(text); };
  };
  t["menu_set_as_windows_menu_for_nsapp"] = macos_only("the application's Window menu");
  t["menu_set_as_help_menu_for_nsapp"] = macos_only("the application's Help menu");

  t["menu_text"] = on_item(host, [](MenuItem& i, const Args&) { return CommandResult::ok(i.text); });
  t["menu_set_text"] = on_item(host, [](MenuItem& i, const Args& a) {
    i.text = a.required<std::string>("text");
    i.changed();
    return CommandResult::ok();
  });
  t["menu_is_enabled"] = on_item(host, [](MenuItem& i, const Args&) { return CommandResult::ok(i.enabled); });
  t["menu_set_enabled"] = on_item(host, [](MenuItem& i, const Args& a) {
    i.enabled = a.required<bool>("enabled");
    i.changed();
    return CommandResult::ok();
  });
  t["menu_is_checked"] = on_item(host, [](MenuItem& i, const Args&) {
    if (i.kind != ItemKind::check) return CommandResult::error("the menu item is not a check item");
    return CommandResult::ok(i.checked);
  });
  t["menu_set_checked"] = on_item(host, [](MenuItem& i, const Args& a) {
    bool checked = a.required<bool>("checked");
    if (i.kind != ItemKind::check) return CommandResult::error("the menu item is not a check item");
    i.checked = checked;
    i.changed();
    return CommandResult::ok();
  });
  t["menu_set_accelerator"] = on_item(host, [](MenuItem& i, const Args& a) {
    std::string accel = a.optional<std::string>("accelerator").value_or("");
    if (!accel.empty() && !toolkit_accelerator(accel)) return CommandResult::error("invalid accelerator `" + accel + "`");
    i.accelerator = accel;
    i.changed();
    return CommandResult::ok();
  });
  t["menu_set_icon"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    ResourceId rid = a.required<std::uint64_t>("rid");
    auto item = host.resources().get<MenuItem>(rid);
    if (!item) return CommandResult::error(invalid_resource_text(rid));
    std::shared_ptr<Image> icon;
    if (auto image = a.optional<std::uint64_t>("icon")) {
      icon = host.resources().get<Image>(*image);
      if (!icon) return CommandResult::error(invalid_resource_text(*image));
    }
    item->icon = std::move(icon);
    item->changed();
    return CommandResult::ok();
  };
}

}  // namespace quelt::host
