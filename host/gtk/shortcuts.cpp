#include "host/gtk/shortcuts.hpp"

#include "common/log.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/shortcuts.hpp"
#include "host/desktop/zoom.hpp"
#include "i18n/i18n.hpp"

#include <cstdio>

namespace quelt::host {

namespace {

using desktop::Shortcut;

struct Keys : WindowPart {
  Keys(WindowController& c, std::string zoom) : controller(c), window(c.window()), view(c.view()), zoom_file(std::move(zoom)) {}

  WindowController& controller;
  GtkWindow* window;
  WebKitWebView* view;
  std::string zoom_file;
  bool fullscreen = false;
  // Smooth scrolling with Ctrl held that has not yet made a whole zoom step.
  double wheel = 0;
  // The find bar, made on first use.
  GtkWidget* find_bar = nullptr;
  GtkEntry* find_entry = nullptr;
  GtkLabel* find_status = nullptr;
};

constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

void set_zoom(Keys* k, double level) {
  webkit_web_view_set_zoom_level(k->view, level);
  if (!desktop::write_zoom(k->zoom_file, level)) {
    log::warning("could not save the zoom level to " + k->zoom_file);
  }
}

void show_find_status(Keys* k, bool searched, unsigned matches) {
  gtk_label_set_text(k->find_status, desktop::find_status(searched, matches).c_str());
}

void search(Keys* k) {
  WebKitFindController* find = webkit_web_view_get_find_controller(k->view);
  const char* text = gtk_entry_get_text(k->find_entry);
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(find);
    show_find_status(k, false, 0);
    return;
  }
  webkit_find_controller_search(find, text, kFindOptions, G_MAXUINT);
  webkit_find_controller_count_matches(find, text, kFindOptions, G_MAXUINT);
}

void close_find_bar(Keys* k) {
  if (k->find_bar == nullptr || !gtk_widget_get_visible(k->find_bar)) return;
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(k->view));
  gtk_widget_hide(k->find_bar);
  gtk_widget_grab_focus(GTK_WIDGET(k->view));
}

// A button showing only an icon; what it does is both its tooltip and the name a screen reader
// says (the icon alone would be read as "Up" or "Down").
GtkWidget* find_button(const char* icon, const char* what, void (*clicked)(Keys*), Keys* k) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, what);
  atk_object_set_name(gtk_widget_get_accessible(button), what);
  k->controller.connect(button, "clicked", [clicked, k](GtkButton*) { clicked(k); });
  return button;
}

void find_next(Keys* k) { webkit_find_controller_search_next(webkit_web_view_get_find_controller(k->view)); }
void find_previous(Keys* k) { webkit_find_controller_search_previous(webkit_web_view_get_find_controller(k->view)); }

void make_find_bar(Keys* k) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(bar, 6);
  gtk_widget_set_margin_end(bar, 6);
  gtk_widget_set_margin_top(bar, 4);
  gtk_widget_set_margin_bottom(bar, 4);
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 30);
  GtkWidget* status = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(bar), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), find_button("go-up-symbolic", _("Previous match"), find_previous, k), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), find_button("go-down-symbolic", _("Next match"), find_next, k), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), status, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), find_button("window-close-symbolic", _("Close the find bar"), close_find_bar, k), FALSE, FALSE, 0);

  WindowController& c = k->controller;
  c.connect(entry, "search-changed", [k](GtkSearchEntry*) { search(k); });
  // Enter and Ctrl+G go to the next match, Shift+Enter and Ctrl+Shift+G to the one before.
  c.connect(entry, "activate", [k](GtkEntry*) { find_next(k); });
  c.connect(entry, "next-match", [k](GtkSearchEntry*) { find_next(k); });
  c.connect(entry, "previous-match", [k](GtkSearchEntry*) { find_previous(k); });
  c.connect(entry, "key-press-event", [k](GtkWidget*, GdkEventKey* e) -> gboolean {
    if ((e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) && (e->state & GDK_SHIFT_MASK)) {
      find_previous(k);
      return TRUE;
    }
    return FALSE;
  });
  c.connect(entry, "stop-search", [k](GtkSearchEntry*) { close_find_bar(k); });

  // The find controller belongs to the view, which may outlive the window and these keys;
  // its handlers are cut with the window's.
  WebKitFindController* find = webkit_web_view_get_find_controller(k->view);
  c.connect(find, "counted-matches", [k](WebKitFindController*, guint matches) { show_find_status(k, true, matches); });
  c.connect(find, "failed-to-find-text", [k](WebKitFindController*) { show_find_status(k, true, 0); });

  // Between whatever the window shows above the page (a menu bar, notices) and the page.
  c.add_top_widget(bar, TopSlot::find_bar);
  k->find_bar = bar;
  k->find_entry = GTK_ENTRY(entry);
  k->find_status = GTK_LABEL(status);
}

void open_find_bar(Keys* k) {
  if (k->find_bar == nullptr) make_find_bar(k);
  gtk_widget_show_all(k->find_bar);
  gtk_widget_grab_focus(GTK_WIDGET(k->find_entry));
  gtk_editable_select_region(GTK_EDITABLE(k->find_entry), 0, -1);
  search(k);
}

void print(Keys* k) {
  // The operation outlives the dialog while the job is sent; it is let go when it ends.
  GObjectPtr<WebKitPrintOperation> op(webkit_print_operation_new(k->view));
  if (webkit_print_operation_run_dialog(op.get(), k->window) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
  // The reference passes to the "finished" handler, which drops it.
  g_signal_connect(op.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation* done) { g_object_unref(done); }),
                   nullptr);
  op.release();
}

void run(Keys* k, Shortcut action) {
  switch (action) {
    case Shortcut::zoom_in:
      set_zoom(k, desktop::zoom_in(webkit_web_view_get_zoom_level(k->view)));
      break;
    case Shortcut::zoom_out:
      set_zoom(k, desktop::zoom_out(webkit_web_view_get_zoom_level(k->view)));
      break;
    case Shortcut::zoom_reset:
      set_zoom(k, 1.0);
      break;
    case Shortcut::reload:
      webkit_web_view_reload(k->view);
      break;
    case Shortcut::reload_bypassing_cache:
      webkit_web_view_reload_bypass_cache(k->view);
      break;
    case Shortcut::back:
      if (webkit_web_view_can_go_back(k->view)) webkit_web_view_go_back(k->view);
      break;
    case Shortcut::forward:
      if (webkit_web_view_can_go_forward(k->view)) webkit_web_view_go_forward(k->view);
      break;
    case Shortcut::find:
      open_find_bar(k);
      break;
    case Shortcut::print:
      print(k);
      break;
    case Shortcut::fullscreen:
      if (k->fullscreen) {
        gtk_window_unfullscreen(k->window);
      } else {
        gtk_window_fullscreen(k->window);
      }
      break;
    case Shortcut::close:
      // As the window manager's close button does: the window's delete-event first.
      gtk_window_close(k->window);
      break;
  }
}

std::optional<Shortcut> shortcut_of(const GdkEventKey* event) {
  desktop::Modifiers mods;
  mods.control = (event->state & GDK_CONTROL_MASK) != 0;
  mods.shift = (event->state & GDK_SHIFT_MASK) != 0;
  mods.alt = (event->state & GDK_MOD1_MASK) != 0;
  return desktop::shortcut_for(event->keyval, mods);
}

// Connected before the view's own handler, for the keys the engine always takes for itself.
gboolean on_key_press_first(const GdkEventKey* event, Keys* k) {
  std::optional<Shortcut> action = shortcut_of(event);
  if (!action || !desktop::taken_by_engine(*action)) return FALSE;
  run(k, *action);
  return TRUE;
}

// Connected after the view's own handler. The view hands every key to the page first and
// stops the emission there; a key the page leaves unhandled comes back through the window
// a second time, and only then does the emission reach this handler.
gboolean on_key_press(const GdkEventKey* event, Keys* k) {
  if (event->keyval == GDK_KEY_Escape && k->find_bar != nullptr && gtk_widget_get_visible(k->find_bar)) {
    close_find_bar(k);
    return TRUE;
  }
  std::optional<Shortcut> action = shortcut_of(event);
  if (!action || desktop::taken_by_engine(*action)) return FALSE;
  run(k, *action);
  return TRUE;
}

// Ctrl with the mouse wheel zooms in the browser's steps, one step for each notch (or each
// notch's worth of smooth scrolling): up is in, down is out.
gboolean on_scroll(GdkEventScroll* event, Keys* k) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  int steps = 0;
  if (event->direction == GDK_SCROLL_UP) {
    steps = 1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    steps = -1;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    k->wheel -= event->delta_y;
    for (; k->wheel >= 1; k->wheel -= 1) ++steps;
    for (; k->wheel <= -1; k->wheel += 1) --steps;
  } else {
    return FALSE;
  }
  double level = webkit_web_view_get_zoom_level(k->view);
  for (; steps > 0; --steps) level = desktop::zoom_in(level);
  for (; steps < 0; ++steps) level = desktop::zoom_out(level);
  if (level != webkit_web_view_get_zoom_level(k->view)) set_zoom(k, level);
  return TRUE;
}

}  // namespace

void attach_shortcuts(WindowController& window, std::string zoom_file) {
  Keys* k = &window.add<Keys>(window, std::move(zoom_file));
  if (std::optional<double> level = desktop::read_zoom(k->zoom_file)) webkit_web_view_set_zoom_level(k->view, *level);
  window.connect(k->view, "key-press-event",
                 [k](GtkWidget*, GdkEventKey* event) { return on_key_press_first(event, k); });
  window.connect(
      k->view, "key-press-event", [k](GtkWidget*, GdkEventKey* event) { return on_key_press(event, k); }, true);
  // Before the engine scrolls the page with it.
  window.connect(k->view, "scroll-event", [k](GtkWidget*, GdkEventScroll* event) { return on_scroll(event, k); });
  window.connect(k->window, "window-state-event", [k](GtkWidget*, GdkEventWindowState* event) -> gboolean {
    k->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  });
}

}  // namespace quelt::host
