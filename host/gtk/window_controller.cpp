#include "host/gtk/window_controller.hpp"

#include "call/origin.hpp"

namespace quelt::host {

namespace {

// Which controller a view belongs to, while its window is open. Not owned: the owner of the
// controller frees it.
constexpr const char* kControllerKey = "quelt-window-controller";
// The slot of a widget above the page.
constexpr const char* kSlotKey = "quelt-top-slot";

}  // namespace

WindowController::WindowController(WebKitWebView* view)
    : window_(GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      view_(WEBKIT_WEB_VIEW(g_object_ref_sink(view))) {
  g_object_set_data(G_OBJECT(view), kControllerKey, this);
  // The window: the rows above the page, then the page with what lies over it.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  top_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(top_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(overlay_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), box);

  connect(view, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) { load_changed(event); });
  connect(view, "decide-policy",
          [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            for (const auto& p : parts_) {
              if (p->decide_policy(decision, type)) return TRUE;
            }
            return FALSE;
          });
  connect(view, "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
    for (const auto& p : parts_) {
      if (closed_) return;  // a part closed the window
      p->web_process_terminated(reason);
    }
  });
  connect(window_.get(), "destroy", [this](GtkWidget*) { close(); });
}

WindowController::~WindowController() {
  // A controller that goes with its window still open takes the window with it.
  on_closed_ = nullptr;
  if (!closed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) it->reset();
}

WindowController* WindowController::of(WebKitWebView* view) {
  return view != nullptr ? static_cast<WindowController*>(g_object_get_data(G_OBJECT(view), kControllerKey)) : nullptr;
}

void WindowController::load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view_.get());
    document_.url = uri != nullptr ? uri : "";
    document_.parsed = url::parse(document_.url);
    document_.has_origin = document_.parsed && has_origin(*document_.parsed);
  }
  for (const auto& p : parts_) {
    if (closed_) return;
    p->load_changed(event);
  }
}

void WindowController::close() {
  if (closed_) return;
  closed_ = true;
  if (on_closed_) on_closed_(*this);
  // The view's children and the view itself may live on (the toolkit destroys them after
  // this, and anyone may hold the view): none of their signals reach a part from now on.
  signals_.disconnect_all();
  g_object_set_data(G_OBJECT(view_.get()), kControllerKey, nullptr);
}

void WindowController::add_top_widget(GtkWidget* widget, TopSlot slot) {
  g_object_set_data(G_OBJECT(widget), kSlotKey, GINT_TO_POINTER(static_cast<int>(slot) + 1));
  int position = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(top_));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(c->data), kSlotKey)) <= static_cast<int>(slot) + 1) ++position;
  }
  g_list_free(children);
  gtk_box_pack_start(top_, widget, FALSE, FALSE, 0);
  gtk_box_reorder_child(top_, widget, position);
}

GtkWidget* WindowController::add_notice(const std::string& text, GtkMessageType type, bool wrap) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(text.c_str());
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  } else {
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  }
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  connect(bar, "response", [](GtkInfoBar* info, gint response) {
    if (response == GTK_RESPONSE_CLOSE) gtk_widget_destroy(GTK_WIDGET(info));
  });
  add_top_widget(bar, TopSlot::notice);
  gtk_widget_show_all(bar);
  return bar;
}

void WindowController::add_overlay(GtkWidget* widget) {
  gtk_overlay_add_overlay(overlay_, widget);
  gtk_overlay_set_overlay_pass_through(overlay_, widget, TRUE);
}

}  // namespace quelt::host
