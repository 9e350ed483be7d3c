// The windows group of the page API: read-only queries about a window and its monitors, in
// physical pixels, and the host's maximize toggle.
#include "glibutil/gobj.hpp"
#include "host/api/context.hpp"
#include "host/api/geometry.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace quelt::host {

using geometry::Monitor;
using geometry::PhysicalPoint;

std::string toolkit_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "light";
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  std::string name = take_string(theme);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return dark || name.ends_with("-dark") ? "dark" : "light";
}

namespace {

double scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

Monitor describe(GdkMonitor* m) {
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  const char* maker = gdk_monitor_get_manufacturer(m);
  if (model != nullptr && *model != '\0') {
    out.name = model;
  } else if (maker != nullptr) {
    out.name = maker;
  }
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  out.geometry = {g.x, g.y, g.width, g.height};
  out.work_area = {w.x, w.y, w.width, w.height};
  out.scale = gdk_monitor_get_scale_factor(m);
  return out;
}

std::vector<GdkMonitor*> all_monitors() {
  std::vector<GdkMonitor*> out;
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) out.push_back(gdk_display_get_monitor(d, i));
  return out;
}

Json monitor_or_null(GdkMonitor* m) { return m != nullptr ? geometry::monitor_json(describe(m)) : Json(nullptr); }

// A query on one window: finds the window named by "label" (or the caller's) and runs f.
template <class F>
Handler window_query(HostContext& host, F f) {
  return on_target(host, &HostContext::window, "window not found", f);
}

// The same for a query that needs the window on screen.
template <class F>
Handler realized_query(HostContext& host, F f) {
  return window_query(host, [f](GtkWindow* w, const Args& a, const std::string& label) -> CommandResult {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (g == nullptr) return CommandResult::error("window is not realized");
    return f(w, g, a);
  });
}

template <class F>
Handler flag(HostContext& host, F f) {
  return window_query(host, [f](GtkWindow* w, const Args&, const std::string&) { return CommandResult::ok(f(w)); });
}

Handler state_flag(HostContext& host, GdkWindowState bit) {
  return window_query(host, [bit](GtkWindow* w, const Args&, const std::string&) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return CommandResult::ok(g != nullptr && (gdk_window_get_state(g) & bit) != 0);
  });
}

bool minimizable(GtkWindow* w) { return gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL; }

Handler mobile_only(const char* what) {
  std::string text = std::string(what) + " exists only on mobile platforms";
  return [text](Invocation&) { return CommandResult::error(text); };
}

}  // namespace

void add_window_commands(CommandGroup& t, HostContext& host) {
  t["window_list"] = [&host](Invocation&) { return CommandResult::ok(host.window_labels()); };
  t["window_scale_factor"] = flag(host, [](GtkWindow* w) { return scale_of(w); });
  t["window_inner_position"] = realized_query(host, [](GtkWindow* w, GdkWindow* g, const Args&) {
    int x = 0, y = 0;
    gdk_window_get_origin(g, &x, &y);
    return CommandResult::ok(geometry::position_json(geometry::to_physical(x, y, scale_of(w))));
  });
  t["window_outer_position"] = realized_query(host, [](GtkWindow* w, GdkWindow* g, const Args&) {
    GdkRectangle r;
    gdk_window_get_frame_extents(g, &r);
    return CommandResult::ok(geometry::position_json(geometry::to_physical(r.x, r.y, scale_of(w))));
  });
  t["window_inner_size"] = realized_query(host, [](GtkWindow* w, GdkWindow* g, const Args&) {
    return CommandResult::ok(geometry::size_json(
        geometry::to_physical_size(gdk_window_get_width(g), gdk_window_get_height(g), scale_of(w))));
  });
  t["window_outer_size"] = realized_query(host, [](GtkWindow* w, GdkWindow* g, const Args&) {
    GdkRectangle r;
    gdk_window_get_frame_extents(g, &r);
    return CommandResult::ok(geometry::size_json(geometry::to_physical_size(r.width, r.height, scale_of(w))));
  });
  t["window_is_fullscreen"] = state_flag(host, GDK_WINDOW_STATE_FULLSCREEN);
  t["window_is_minimized"] = state_flag(host, GDK_WINDOW_STATE_ICONIFIED);
  t["window_is_maximized"] = state_flag(host, GDK_WINDOW_STATE_MAXIMIZED);
  t["window_is_always_on_top"] = state_flag(host, GDK_WINDOW_STATE_ABOVE);
  t["window_is_focused"] = flag(host, [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });
  t["window_is_decorated"] = flag(host, [](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; });
  t["window_is_resizable"] = flag(host, [](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; });
  t["window_is_maximizable"] = flag(host, [](GtkWindow* w) { return gtk_window_get_resizable(w) && minimizable(w); });
  t["window_is_minimizable"] = flag(host, [](GtkWindow* w) { return minimizable(w); });
  t["window_is_closable"] = flag(host, [](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; });
  t["window_is_visible"] = flag(host, [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
  t["window_is_enabled"] = flag(host, [](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; });
  t["window_title"] = flag(host, [](GtkWindow* w) {
    const char* title = gtk_window_get_title(w);
    return std::string(title != nullptr ? title : "");
  });
  t["window_theme"] = flag(host, [](GtkWindow*) { return toolkit_theme(); });
  t["window_current_monitor"] = realized_query(host, [](GtkWindow*, GdkWindow* g, const Args&) {
    return CommandResult::ok(monitor_or_null(gdk_display_get_monitor_at_window(gdk_window_get_display(g), g)));
  });
  t["window_primary_monitor"] = [](Invocation&) {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d != nullptr ? gdk_display_get_primary_monitor(d) : nullptr;
    // Without a primary monitor set, the first one stands in.
    if (m == nullptr && d != nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return CommandResult::ok(monitor_or_null(m));
  };
  t["window_available_monitors"] = [](Invocation&) {
    Json list = Json::array();
    for (GdkMonitor* m : all_monitors()) list.push_back(geometry::monitor_json(describe(m)));
    return CommandResult::ok(list);
  };
  t["window_monitor_from_point"] = [](Invocation& inv) {
    Args a(inv.command, inv.args);
    PhysicalPoint p{geometry::pixel_coordinate(a.required<double>("x")), geometry::pixel_coordinate(a.required<double>("y"))};
    std::vector<GdkMonitor*> gdk = all_monitors();
    std::vector<Monitor> monitors;
    for (GdkMonitor* m : gdk) monitors.push_back(describe(m));
    auto i = geometry::monitor_at(monitors, p);
    return CommandResult::ok(i ? geometry::monitor_json(monitors[*i]) : Json(nullptr));
  };
  t["window_cursor_position"] = [](Invocation&) {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d != nullptr ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return CommandResult::error("no pointer device");
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    double scale = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
    return CommandResult::ok(geometry::position_json(geometry::to_physical(x, y, scale)));
  };
  t["window_activity_name"] = mobile_only("the activity name");
  t["window_scene_identifier"] = mobile_only("the scene identifier");
  t["window_internal_toggle_maximize"] = window_query(host, [](GtkWindow* w, const Args&, const std::string&) {
    if (!gtk_window_get_resizable(w) || !minimizable(w)) return CommandResult::ok();
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return CommandResult::ok();
  });
  // Pages may read a window's state and toggle it maximized, as the host's own title bar
  // does; every command that creates or changes a window is not part of the page API the
  // application grants.
  t.not_granted({
      "window_create", "window_close", "window_destroy", "window_show", "window_hide", "window_center",
      "window_set_focus", "window_minimize", "window_unminimize", "window_maximize", "window_unmaximize",
      "window_toggle_maximize", "window_set_title", "window_set_icon", "window_set_size", "window_set_min_size",
      "window_set_max_size", "window_set_size_constraints", "window_set_position", "window_set_decorations",
      "window_set_shadow", "window_set_effects", "window_set_background_color", "window_set_theme",
      "window_set_fullscreen", "window_set_always_on_top", "window_set_always_on_bottom", "window_set_resizable",
      "window_set_maximizable", "window_set_minimizable", "window_set_closable", "window_set_enabled",
      "window_set_focusable", "window_set_content_protected", "window_set_skip_taskbar",
      "window_set_visible_on_all_workspaces", "window_set_title_bar_style", "window_set_cursor_grab",
      "window_set_cursor_icon", "window_set_cursor_position", "window_set_cursor_visible",
      "window_set_ignore_cursor_events", "window_set_badge_count", "window_set_badge_label",
      "window_set_overlay_icon", "window_set_progress_bar", "window_start_dragging", "window_start_resize_dragging",
      "window_request_user_attention",
  });
}

}  // namespace quelt::host
