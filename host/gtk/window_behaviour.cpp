#include "host/gtk/window_behaviour.hpp"

#include "common/process.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/downloads.hpp"
#include "i18n/i18n.hpp"

#include <glib/gstdio.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

namespace quelt::host {

namespace {


void log_line(const std::string& text) {
  std::fprintf(stderr, "quelt-plotmark: %s\n", text.c_str());
  std::fflush(stderr);
}

// Hands url to the desktop's opener as one argument, never through a shell.
void xdg_open(const std::string& what) {
  process::SpawnOptions options;
  options.in = process::Stdio::null;
  options.out = process::Stdio::null;
  auto r = process::spawn({"xdg-open", what}, options);
  if (r) {
    process::release(r.value().pid);
  } else {
    log_line("could not start xdg-open for " + what + ": " + g_strerror(r.error().errnum));
  }
}

std::string without_fragment(std::string_view url) {
  auto hash = url.find('#');
  return std::string(url.substr(0, hash));
}

// One navigation the engine asked about, remembered for a short while so that the load it
// leads to (a top-level document, a download) can be matched with whether the user started it.
struct SeenNavigation {
  std::string url;  // without its fragment
  bool user_gesture = false;
  std::chrono::steady_clock::time_point when;
};

struct Behaviour : WindowPart {
  Behaviour(WindowController& c, BehaviourOptions o) : controller(c), window(c.window()), view(c.view()), options(std::move(o)) {}

  WindowController& controller;
  GtkWindow* window;
  WebKitWebView* view;
  BehaviourOptions options;
  std::deque<SeenNavigation> navigations;
  // Top-level responses the rules let through; one that becomes a download came from the
  // top-level document's own load.
  std::deque<std::string> top_responses;
  // The user asked to close the window; the page agreed when the engine says "close".
  bool close_requested = false;

  void remember(std::string_view url, bool gesture, bool redirect) {
    // A redirect continues the navigation before it.
    if (redirect && !gesture && !navigations.empty()) gesture = navigations.back().user_gesture;
    navigations.push_back({without_fragment(url), gesture, std::chrono::steady_clock::now()});
    while (navigations.size() > 64) navigations.pop_front();
  }

  // Whether the user started the latest navigation to url within the last minute.
  bool started_by_user(std::string_view url) const {
    const std::string key = without_fragment(url);
    const auto limit = std::chrono::steady_clock::now() - std::chrono::minutes(1);
    for (auto it = navigations.rbegin(); it != navigations.rend(); ++it) {
      if (it->url == key) return it->when >= limit && it->user_gesture;
    }
    return false;
  }

  bool was_top_response(std::string_view url) const {
    const std::string key = without_fragment(url);
    for (const std::string& r : top_responses) {
      if (r == key) return true;
    }
    return false;
  }

  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) override;
  void web_process_terminated(WebKitWebProcessTerminationReason) override {
    if (close_requested) gtk_widget_destroy(GTK_WIDGET(window));
  }
};

Behaviour* behaviour_of(WebKitWebView* view) {
  WindowController* c = WindowController::of(view);
  return c != nullptr ? c->part<Behaviour>() : nullptr;
}

// Asks the user before a link starts a local program; hands it over only on "Open Link".
void confirm_and_open(Behaviour* b, const std::string& url, const std::string& scheme) {
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  if (!app) {
    log_line("refused " + url + ": no program opens " + scheme + ": links");
    return;
  }
  const std::string program = g_app_info_get_display_name(app.get());
  log_line("asking before opening a " + scheme + ": link with " + program);
  GtkWidget* dialog = gtk_message_dialog_new(b->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             i18n::fill(_("Open this link with {program}?"), {{"program", program}}).c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      i18n::fill(_("The page wants to open a “{scheme}:” link, which starts {program} on this computer."),
                 {{"scheme", scheme}, {"program", program}})
          .c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), _("Open Link?"));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL, _("_Open Link"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  connect_signal(dialog, "response", [target = url](GtkDialog* d, gint response) {
    if (response == GTK_RESPONSE_ACCEPT) {
      log_line("opening " + target + " after the user confirmed");
      xdg_open(target);
    } else {
      log_line("not opening " + target + ": the user declined");
    }
    gtk_widget_destroy(GTK_WIDGET(d));
  });
  gtk_widget_show_all(dialog);
}

// Carries out a verdict that keeps the URL out of this window. Returns whether it did so.
bool act_outside(Behaviour* b, const desktop::Decision& d, const std::string& url, const char* what) {
  switch (d.verdict) {
    case desktop::Verdict::open_browser:
      log_line(std::string("opening ") + what + " " + url + " outside the shell");
      xdg_open(url);
      return true;
    case desktop::Verdict::confirm_open:
      confirm_and_open(b, url, d.scheme);
      return true;
    case desktop::Verdict::refuse:
      log_line(std::string("refused ") + what + " " + url + ": " + d.reason);
      return true;
    default:
      return false;
  }
}

bool Behaviour::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  Behaviour* b = this;
  const desktop::Origins& origins = *b->options.origins;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    b->remember(url, gesture, webkit_navigation_action_is_redirect(action));
    desktop::Decision d = desktop::decide_navigation(origins, url, gesture);
    if (act_outside(b, d, url, "navigation to")) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    return false;  // loads; another site is judged again if it becomes the top-level document
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string url = uri != nullptr ? uri : "";
    desktop::Decision d = desktop::decide_document(origins, url, b->started_by_user(url));
    if (act_outside(b, d, url, "page")) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    b->top_responses.push_back(without_fragment(url));
    while (b->top_responses.size() > 16) b->top_responses.pop_front();
    return false;
  }
  // New windows are decided when the engine asks for the window (on_create).
  return false;
}

GtkWidget* on_create(Behaviour* b, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  desktop::Decision d = desktop::decide_new_window(*b->options.origins, url, b->controller.document().url,
                                                   webkit_navigation_action_is_user_gesture(action));
  if (act_outside(b, d, url, "new window for")) return nullptr;
  if (d.verdict != desktop::Verdict::popup || b->options.popups == nullptr) {
    log_line("refused new window for " + url);
    return nullptr;
  }
  WebKitWebView* popup = b->options.popups->open_popup(b->controller, url);
  return popup != nullptr ? GTK_WIDGET(popup) : nullptr;
}

gboolean on_delete_event(Behaviour* b) {
  // A page that no longer answers cannot agree to close; the window closes at once.
  if (!webkit_web_view_get_is_web_process_responsive(b->view)) return FALSE;
  b->close_requested = true;
  webkit_web_view_try_close(b->view);
  return TRUE;  // the engine's "close" destroys the window once the page agreed
}

void on_close(Behaviour* b) {
  // The main window closes only when the user asked; a child window also when its page
  // calls window.close().
  if (!b->close_requested && !b->options.is_popup) return;
  gtk_widget_destroy(GTK_WIDGET(b->window));
}

// ---- Downloads ----

// A download the window's rules let through, from its start to the saved notice.
struct DownloadState {
  // The view it came from, whose window shows the notice if it is still open by then.
  GWeakRef view;
  std::string dir, name, temp;
  bool refused = false;
  bool failed = false;

  DownloadState() { g_weak_ref_init(&view, nullptr); }
  ~DownloadState() { g_weak_ref_clear(&view); }
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;
};

constexpr ObjectKey<DownloadState> kDownloadKey{"quelt-download"};

// The downloads of one window: whether each may go ahead, and the notice of each one saved.
struct Downloads : WindowPart {
  Downloads(WindowController& c, const Behaviour& r) : window(c), rules(r) {}

  WindowController& window;
  const Behaviour& rules;

  void start(WebKitDownload* download, DownloadState* s);
  void show_saved(const std::string& path, const std::string& dir);
};

void Downloads::show_saved(const std::string& path, const std::string& dir) {
  GtkWidget* bar = gtk_info_bar_new_with_buttons(_("_Open"), 1, _("Show in _Folder"), 2, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GCharPtr base(g_path_get_basename(path.c_str()));
  const std::string text = i18n::fill(_("Saved “{file}” in {folder}"), {{"file", base.get()}, {"folder", dir}});
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  connect_signal(bar, "response", [file = path, dir](GtkInfoBar* info, gint response) {
    if (response == 1) xdg_open(file);
    if (response == 2) xdg_open(dir);
    gtk_widget_destroy(GTK_WIDGET(info));
  });
  window.add_top_widget(bar, TopSlot::notice);
  gtk_widget_show_all(bar);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested) {
  DownloadState* s = attached(download, kDownloadKey);
  if (s == nullptr || s->refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  s->name = desktop::safe_file_name(suggested != nullptr ? suggested : "");
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  s->dir = desktop::prepare_download_dir(xdg != nullptr ? std::optional<std::string>(xdg) : std::nullopt,
                                         g_get_home_dir());
  Result<std::string, int> temp = desktop::reserve_temp_file(s->dir, s->name);
  if (!temp) {
    log_line("cannot save a download in " + s->dir + ": " + g_strerror(temp.error()));
    webkit_download_cancel(download);
    return TRUE;
  }
  s->temp = temp.value();
  GCharPtr uri(g_filename_to_uri(s->temp.c_str(), nullptr, nullptr));
  // Only the temporary file that was just made for this download is overwritten.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_failed(DownloadState* s, const GError* error) {
  s->failed = true;
  if (!s->temp.empty()) g_unlink(s->temp.c_str());
  if (!s->refused) log_line("download of " + s->name + " failed: " + (error != nullptr ? error->message : "unknown"));
}

void on_download_finished(DownloadState* s) {
  if (s->failed || s->refused || s->temp.empty()) return;
  Result<std::string, int> placed = desktop::place_file(s->temp, s->dir, s->name);
  if (!placed) {
    g_unlink(s->temp.c_str());
    log_line("cannot save " + s->name + " in " + s->dir + ": " + g_strerror(placed.error()));
    return;
  }
  log_line("saved a download to " + placed.value());
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&s->view)));
  WindowController* window = WindowController::of(view.get());
  if (Downloads* downloads = window != nullptr ? window->part<Downloads>() : nullptr) {
    downloads->show_saved(placed.value(), s->dir);
  }
}

void Downloads::start(WebKitDownload* download, DownloadState* s) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string url = uri != nullptr ? uri : "";
  const std::string& from = window.document().url;
  // The engine does not tell which frame started a download: a top-level load's own answer
  // counts, anything else (a download link in any frame) needs the user's gesture.
  if (!desktop::may_download(*rules.options.origins, from, rules.was_top_response(url), rules.started_by_user(url))) {
    s->refused = true;
    log_line("refused download of " + url + " from " + from);
    webkit_download_cancel(download);
    return;
  }
  g_weak_ref_set(&s->view, window.view());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  DownloadState* s = &attach(download, kDownloadKey);
  // Connected on the download, which holds its state: each goes with the other.
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) {
                     return on_decide_destination(d, suggested);
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, DownloadState* s) {
                     on_download_failed(s, error);
                   }),
                   s);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, DownloadState* s) {
                     on_download_finished(s);
                   }),
                   s);
  WindowController* window = WindowController::of(webkit_download_get_web_view(download));
  Downloads* downloads = window != nullptr ? window->part<Downloads>() : nullptr;
  if (downloads == nullptr) {
    s->refused = true;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    log_line("refused download of " + std::string(uri != nullptr ? uri : ""));
    webkit_download_cancel(download);
    return;
  }
  downloads->start(download, s);
}

}  // namespace

void attach_window_behaviour(WindowController& window, BehaviourOptions options) {
  if (!options.origins) return;
  Behaviour* b = &window.add<Behaviour>(window, std::move(options));
  window.add<Downloads>(window, *b);
  window.connect(b->view, "create",
                 [b](WebKitWebView*, WebKitNavigationAction* action) { return on_create(b, action); });
  window.connect(b->view, "close", [b](WebKitWebView*) { on_close(b); });
  window.connect(b->window, "delete-event", [b](GtkWidget*, GdkEvent*) { return on_delete_event(b); });
}

void attach_download_rules(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void request_close(GtkWindow* window) { gtk_window_close(window); }

}  // namespace quelt::host
