// The web views group of the page API: which web views exist, where they sit in their
// window, and the developer tools.
#include "host/api/geometry.hpp"
#include "host/api/context.hpp"

#include <nlohmann/json.hpp>

namespace quelt::host {

namespace {

template <class F>
Handler view_query(HostContext& host, F f) {
  return on_target(host, &HostContext::web_view, "webview not found",
                   [f](WebKitWebView* v, const Args&, const std::string&) { return f(v); });
}

}  // namespace

void add_webview_commands(CommandGroup& t, HostContext& host) {
  // Every window holds one web view with the window's label.
  t["webview_list"] = [&host](Invocation&) {
    Json list = Json::array();
    for (const std::string& label : host.window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
    return CommandResult::ok(list);
  };
  t["webview_position"] = view_query(host, [](WebKitWebView* v) {
    GtkWidget* w = GTK_WIDGET(v);
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &x, &y)) {
      return CommandResult::error("webview is not realized");
    }
    return CommandResult::ok(geometry::position_json(geometry::to_physical(x, y, gtk_widget_get_scale_factor(w))));
  });
  t["webview_size"] = view_query(host, [](WebKitWebView* v) {
    GtkWidget* w = GTK_WIDGET(v);
    return CommandResult::ok(geometry::size_json(geometry::to_physical_size(
        gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w), gtk_widget_get_scale_factor(w))));
  });
  // Opens the inspector when it is closed and closes it when it is open. Answers whether
  // it is now open.
  t["webview_internal_toggle_devtools"] = view_query(host, [](WebKitWebView* v) {
    WebKitSettings* settings = webkit_web_view_get_settings(v);
    if (!webkit_settings_get_enable_developer_extras(settings)) webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(v);
    bool open = webkit_web_inspector_get_web_view(inspector) != nullptr;
    if (open) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return CommandResult::ok(!open);
  });
  // Creating, changing and closing web views is not part of the page API the application grants.
  t.not_granted({"webview_create", "webview_create_window", "webview_set_position", "webview_set_size",
                 "webview_set_focus", "webview_set_zoom", "webview_set_background_color", "webview_set_auto_resize",
                 "webview_close", "webview_hide", "webview_show", "webview_reparent", "webview_print",
                 "webview_clear_all_browsing_data"});
}

}  // namespace quelt::host
