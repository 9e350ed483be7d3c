// The menus group of the page API: the menu model (menu_model.hpp) shown as GTK menus, a
// window's menu bar or a popup, with clicks sent to the pages as events. Every GTK menu shell
// that shows a menu is refilled when the menu's items change, and every widget that shows an
// item is updated when the item changes.
#include "glibutil/gobj.hpp"
#include "host/api/accelerator.hpp"
#include "host/api/geometry.hpp"
#include "host/api/menu.hpp"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <vector>

namespace quelt::host {

namespace {

const char* kLabelKey = "quelt-menu-label";
const char* kImageKey = "quelt-menu-image";
const char* kSyncKey = "quelt-menu-syncing";
const char* kMenuBarKey = "quelt-menu-bar";
// What a shell shows and what an item widget shows, kept alive by the widget.
constexpr ObjectKey<std::shared_ptr<MenuItem>> kItemKey{"quelt-menu-item"};
constexpr ObjectKey<std::shared_ptr<Menu>> kModelKey{"quelt-menu-model"};

// The web view of the window the user works in: the focused one, else the first.
WebKitWebView* active_view(HostContext& host) {
  WebKitWebView* first = nullptr;
  for (const std::string& label : host.window_labels()) {
    GtkWindow* w = host.window(label);
    if (first == nullptr) first = host.web_view(label);
    if (w != nullptr && gtk_window_is_active(w)) return host.web_view(label);
  }
  return first;
}

template <class T>
std::shared_ptr<T> kept_on(gpointer object, ObjectKey<std::shared_ptr<T>> key) {
  std::shared_ptr<T>* kept = attached(object, key);
  return kept != nullptr ? *kept : nullptr;
}

GObjectPtr<GdkPixbuf> menu_icon(const Image& i) {
  GBytesPtr bytes(g_bytes_new(i.rgba().data(), i.rgba().size()));
  GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       static_cast<int>(i.width()), static_cast<int>(i.height()),
                                                       static_cast<int>(i.width() * 4)));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(full.get(), 16, 16, GDK_INTERP_BILINEAR));
}

void apply_to_widget(const MenuItem& item, GtkWidget* w) {
  gtk_widget_set_sensitive(w, item.enabled);
  if (item.is_separator()) return;
  if (auto* label = static_cast<GtkAccelLabel*>(g_object_get_data(G_OBJECT(w), kLabelKey))) {
    gtk_label_set_text(GTK_LABEL(label), item.text.c_str());
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    if (auto accel = toolkit_accelerator(item.accelerator)) gtk_accelerator_parse(accel->c_str(), &key, &mods);
    gtk_accel_label_set_accel(label, key, mods);
  }
  if (auto* image = static_cast<GtkImage*>(g_object_get_data(G_OBJECT(w), kImageKey))) {
    if (item.icon) {
      gtk_image_set_from_pixbuf(image, menu_icon(*item.icon).get());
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

// While a menu holds the grab (an open popup, a menu bar's open menu, the page's context
// menu) the toolkit drops a close request for any other window. Dismissing the open menus
// first lets the request through, so closing a window always closes it.
void dismiss_menus_before_close(GdkEvent* event) {
  GtkWidget* target = gtk_get_event_widget(event);
  if (target == nullptr || !GTK_IS_WINDOW(target)) return;
  GtkWindowGroup* group = gtk_window_get_group(GTK_WINDOW(target));
  // Each cancel closes the innermost open menu and drops its grab; a menu bar's open menu
  // sits on the bar's own grab.
  for (GtkWidget* grab = gtk_window_group_get_current_grab(group); grab != nullptr && GTK_IS_MENU_SHELL(grab);) {
    gtk_menu_shell_cancel(GTK_MENU_SHELL(grab));
    GtkWidget* next = gtk_window_group_get_current_grab(group);
    if (next == grab) break;
    grab = next;
  }
}

void handle_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE) dismiss_menus_before_close(event);
  gtk_main_do_event(event);
}

// The GTK renderings of the menus of one host: the shells that show each menu and the
// widgets that show each item, kept in step with the model. Each shell and widget holds a
// reference to what it shows, so the keys here stay valid until it is destroyed.
class MenuView : public std::enable_shared_from_this<MenuView> {
 public:
  explicit MenuView(HostContext& host) : host_(host) {}

  void start() {
    std::weak_ptr<MenuView> weak = weak_from_this();
    observer_ = std::make_shared<MenuObserver>([weak](const MenuChange& change) {
      if (auto view = weak.lock()) view->changed(change);
    });
    host_.menus().observe(observer_);
  }

  HostContext& host() { return host_; }

  // Fills shell with widgets for the menu's items and keeps it in step with the menu. The
  // shell keeps the menu alive, so a shown menu keeps working after its handle closes.
  void render(const std::shared_ptr<Menu>& menu, GtkMenuShell* shell) {
    shells_[menu.get()].push_back(shell);
    attach(shell, kModelKey, menu);
    connect_signal(shell, "destroy", [weak = weak_from_this()](GtkWidget* w) {
      if (auto view = weak.lock()) view->forget_shell(w);
    });
    fill(*menu, shell);
  }

  // Puts a menu bar showing the menu above the window's web view, in place of any earlier one.
  void install_menu_bar(const std::string& label, const std::shared_ptr<Menu>& menu) {
    GtkWindow* window = host_.window(label);
    if (window == nullptr) return;
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kMenuBarKey))) gtk_widget_destroy(old);
    GtkWidget* bar = gtk_menu_bar_new();
    render(menu, GTK_MENU_SHELL(bar));
    if (!host_.add_menu_bar(label, bar)) return;
    gtk_widget_show(bar);
    g_object_set_data(G_OBJECT(window), kMenuBarKey, bar);
    g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* bar, gpointer window) {
                       if (g_object_get_data(G_OBJECT(window), kMenuBarKey) == bar) {
                         g_object_set_data(G_OBJECT(window), kMenuBarKey, nullptr);
                       }
                     }),
                     window);
  }

 private:
  void changed(const MenuChange& change) {
    if (change.menu != nullptr) {
      if (auto it = shells_.find(change.menu); it != shells_.end()) {
        auto shells = it->second;
        for (GtkMenuShell* s : shells) fill(*change.menu, s);
      }
    }
    if (change.item != nullptr) {
      if (auto it = widgets_.find(change.item); it != widgets_.end()) {
        auto widgets = it->second;
        for (GtkWidget* w : widgets) apply_to_widget(*change.item, w);
      }
    }
  }

  void fill(const Menu& menu, GtkMenuShell* shell) {
    gtk_container_foreach(GTK_CONTAINER(shell), [](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
    for (const auto& item : menu.items()) gtk_menu_shell_append(shell, make_item_widget(item));
  }

  GtkWidget* make_item_widget(const std::shared_ptr<MenuItem>& item) {
    GtkWidget* w;
    if (item->is_separator()) {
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
      connect_signal(w, "activate", [weak = weak_from_this()](GtkMenuItem* w) {
        if (auto view = weak.lock()) view->activated(w);
      });
    }
    attach(w, kItemKey, item);
    if (item->kind == ItemKind::submenu && item->children) {
      GtkWidget* sub = gtk_menu_new();
      render(item->children, GTK_MENU_SHELL(sub));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
    }
    widgets_[item.get()].push_back(w);
    connect_signal(w, "destroy", [weak = weak_from_this()](GtkWidget* w) {
      if (auto view = weak.lock()) view->forget_widget(w);
    });
    apply_to_widget(*item, w);
    gtk_widget_show(w);
    return w;
  }

  void activated(GtkMenuItem* widget) {
    auto item = kept_on<MenuItem>(widget, kItemKey);
    if (!item || item->kind == ItemKind::submenu) return;
    if (item->kind == ItemKind::check) {
      // Setting the state from the model also emits "activate"; only a user's click counts.
      if (g_object_get_data(G_OBJECT(widget), kSyncKey) != nullptr) return;
      item->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
      host_.menus().item_changed(*item);
    }
    activate_item(host_, *item);
  }

  void forget_shell(GtkWidget* shell) {
    auto menu = kept_on<Menu>(shell, kModelKey);
    if (auto it = shells_.find(menu.get()); it != shells_.end()) {
      std::erase(it->second, GTK_MENU_SHELL(shell));
      if (it->second.empty()) shells_.erase(it);
    }
  }

  void forget_widget(GtkWidget* w) {
    auto item = kept_on<MenuItem>(w, kItemKey);
    if (auto it = widgets_.find(item.get()); it != widgets_.end()) {
      std::erase(it->second, w);
      if (it->second.empty()) widgets_.erase(it);
    }
  }

  HostContext& host_;
  std::shared_ptr<MenuObserver> observer_;
  std::unordered_map<const Menu*, std::vector<GtkMenuShell*>> shells_;
  std::unordered_map<const MenuItem*, std::vector<GtkWidget*>> widgets_;
};

// A handler that reads its arguments and runs f; an ArgError thrown by f (the model's
// refusals, a missing resource) becomes the command's error.
template <class F>
Handler with_args(F f) {
  return [f](Invocation& inv) -> CommandResult {
    Args a(inv.command, inv.args);
    return f(a, inv);
  };
}

// The same for a command on one menu item named by "rid".
template <class F>
Handler on_item(HostContext& host, F f) {
  return with_args([&host, f](const Args& a, Invocation&) { return f(*resource_arg<MenuItem>(host.resources(), a, "rid"), a); });
}

enum class Where { back, front, at_position };

// Adds the described items to the menu named by "rid" and gives back their descriptions.
CommandResult add_items(HostContext& host, const Args& a, Invocation& inv, Where where) {
  auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
  Json specs = a.required<Json>("items");
  std::uint64_t position = 0;
  if (where == Where::at_position) {
    position = a.required<std::uint64_t>("position");
    MenuModel::check_position(*menu, position);
  } else if (where == Where::back) {
    position = menu->items().size();
  }
  auto items = host.menus().insert(host.resources(), *menu, position, specs, inv.command);
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item_json(*item));
  return CommandResult::ok(out);
}

}  // namespace

void activate_item(HostContext& host, const MenuItem& item) {
  if (item.kind != ItemKind::predefined) {
    host.handle()->emit(kMenuEvent, Json{{"id", item.id}});
    return;
  }
  const std::string& p = item.predefined;
  if (p == "Quit") {
    host.handle()->exit(0);
    return;
  }
  WebKitWebView* view = active_view(host);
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
}

void add_menu_commands(CommandGroup& t, HostContext& host) {
  auto view = std::make_shared<MenuView>(host);
  view->start();
  gdk_event_handler_set(handle_event, nullptr, nullptr);
  auto create = [&host](const Json& specs, const Args& a, Invocation& inv) {
    auto menu = host.menus().create(host.resources(), specs, a.optional<std::string>("id").value_or(""), inv.command);
    return CommandResult::ok(Json{{"rid", menu->rid}, {"id", menu->id}});
  };
  t["menu_new"] = with_args([create](const Args& a, Invocation& inv) {
    return create(a.optional<Json>("items").value_or(Json::array()), a, inv);
  });
  t["menu_create_default"] = with_args([create](const Args& a, Invocation& inv) {
    return create(default_menu_spec(), a, inv);
  });
  t["menu_append"] = with_args([&host](const Args& a, Invocation& inv) { return add_items(host, a, inv, Where::back); });
  t["menu_prepend"] = with_args([&host](const Args& a, Invocation& inv) { return add_items(host, a, inv, Where::front); });
  t["menu_insert"] = with_args([&host](const Args& a, Invocation& inv) {
    return add_items(host, a, inv, Where::at_position);
  });
  t["menu_remove"] = with_args([&host](const Args& a, Invocation&) {
    auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
    host.menus().remove(*menu, a.required<std::uint64_t>("item"));
    return CommandResult::ok();
  });
  t["menu_remove_at"] = with_args([&host](const Args& a, Invocation&) {
    auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
    auto item = host.menus().remove_at(*menu, a.required<std::uint64_t>("position"));
    return CommandResult::ok(item ? item_json(*item) : Json(nullptr));
  });
  t["menu_items"] = with_args([&host](const Args& a, Invocation&) {
    return CommandResult::ok(items_json(*MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"))));
  });
  t["menu_get"] = with_args([&host](const Args& a, Invocation&) {
    auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
    const MenuItem* item = find_by_id(*menu, a.required<std::string>("id"));
    return CommandResult::ok(item != nullptr ? item_json(*item) : Json(nullptr));
  });
  t["menu_popup"] = with_args([&host, view](const Args& a, Invocation& inv) {
    auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
    GtkWindow* window = host.window(target_label(a, inv));
    if (window == nullptr) return CommandResult::error("window not found");
    std::optional<Json> at = a.optional<Json>("at");
    GtkWidget* popup = gtk_menu_new();
    view->render(menu, GTK_MENU_SHELL(popup));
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
      GdkRectangle rect{geometry::pixel_coordinate(p.required<double>("x") / scale),
                        geometry::pixel_coordinate(p.required<double>("y") / scale), 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(popup), gtk_widget_get_window(GTK_WIDGET(window)), &rect,
                             GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
    return CommandResult::ok();
  });
  t["menu_set_as_window_menu"] = with_args([&host, view](const Args& a, Invocation& inv) {
    auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
    std::string label = target_label(a, inv);
    if (host.window(label) == nullptr) return CommandResult::error("window not found");
    view->install_menu_bar(label, menu);
    return CommandResult::ok();
  });
  // There is no global application menu here: the application's menu is the menu bar of
  // every open window.
  t["menu_set_as_app_menu"] = with_args([&host, view](const Args& a, Invocation&) {
    auto menu = MenuModel::menu_at(host.resources(), a.required<std::uint64_t>("rid"));
    for (const std::string& label : host.window_labels()) view->install_menu_bar(label, menu);
    return CommandResult::ok();
  });
  auto macos_only = [](const char* what) {
    std::string text = std::string(what) + " exists only on macOS";
    return [text](Invocation&) { return CommandResult::error(text); };
  };
  t["menu_set_as_windows_menu_for_nsapp"] = macos_only("the application's Window menu");
  t["menu_set_as_help_menu_for_nsapp"] = macos_only("the application's Help menu");

  t["menu_text"] = on_item(host, [](MenuItem& i, const Args&) { return CommandResult::ok(i.text); });
  t["menu_set_text"] = on_item(host, [&host](MenuItem& i, const Args& a) {
    i.text = a.required<std::string>("text");
    host.menus().item_changed(i);
    return CommandResult::ok();
  });
  t["menu_is_enabled"] = on_item(host, [](MenuItem& i, const Args&) { return CommandResult::ok(i.enabled); });
  t["menu_set_enabled"] = on_item(host, [&host](MenuItem& i, const Args& a) {
    i.enabled = a.required<bool>("enabled");
    host.menus().item_changed(i);
    return CommandResult::ok();
  });
  t["menu_is_checked"] = on_item(host, [](MenuItem& i, const Args&) {
    if (i.kind != ItemKind::check) return CommandResult::error("the menu item is not a check item");
    return CommandResult::ok(i.checked);
  });
  t["menu_set_checked"] = on_item(host, [&host](MenuItem& i, const Args& a) {
    bool checked = a.required<bool>("checked");
    if (i.kind != ItemKind::check) return CommandResult::error("the menu item is not a check item");
    i.checked = checked;
    host.menus().item_changed(i);
    return CommandResult::ok();
  });
  t["menu_set_accelerator"] = on_item(host, [&host](MenuItem& i, const Args& a) {
    std::string accel = a.optional<std::string>("accelerator").value_or("");
    if (!accel.empty() && !toolkit_accelerator(accel)) return CommandResult::error("invalid accelerator `" + accel + "`");
    i.accelerator = accel;
    host.menus().item_changed(i);
    return CommandResult::ok();
  });
  t["menu_set_icon"] = on_item(host, [&host](MenuItem& i, const Args& a) {
    i.icon = optional_resource_arg<Image>(host.resources(), a, "icon");
    host.menus().item_changed(i);
    return CommandResult::ok();
  });
}

}  // namespace quelt::host
