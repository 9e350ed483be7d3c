#include "host/gtk/window_behaviour.hpp"

#include "common/log.hpp"
#include "common/process.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/downloads.hpp"
#include "host/gtk/recovery.hpp"
#include "host/gtk/scripts.hpp"
#include "i18n/i18n.hpp"

#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace quelt::host {

namespace {


// Hands url to the desktop's opener as one argument, never through a shell.
void xdg_open(const std::string& what) {
  process::SpawnOptions options;
  options.in = process::Stdio::null;
  options.out = process::Stdio::null;
  auto r = process::spawn({"xdg-open", what}, options);
  if (r) {
    process::release(r.value().pid);
  } else {
    log::warning("could not start xdg-open for " + what + ": " + g_strerror(r.error().errnum));
  }
}

std::string without_fragment(std::string_view url) {
  auto hash = url.find('#');
  return std::string(url.substr(0, hash));
}

using Clock = std::chrono::steady_clock;

constexpr const char* kPressWorld = "quelt-presses";
constexpr const char* kPressHandler = "quelt_presses";

// One navigation the engine asked about, remembered for a short while so that the load it
// leads to (a top-level document, a download) can be matched with whether the user started it.
struct SeenNavigation {
  std::string url;  // without its fragment
  bool user_gesture = false;
  bool by_shell = false;
  bool redirect = false;
  std::string referrer;  // the page that asked for it, as the engine's Referer names it
  Clock::time_point when;
};

struct Behaviour : WindowPart {
  Behaviour(WindowController& c, BehaviourOptions o) : controller(c), window(c.window()), view(c.view()), options(std::move(o)) {}
  ~Behaviour() override {
    for (GtkWidget* w : popups) g_signal_handlers_disconnect_by_data(w, this);
  }

  WindowController& controller;
  GtkWindow* window;
  WebKitWebView* view;
  BehaviourOptions options;
  std::deque<SeenNavigation> navigations;
  // The user's presses, and whether the top-level document took the latest.
  desktop::Activation activation;
  // The load the shell itself asked for, until the engine asks about it.
  std::string shell_load;
  // The shell's own load of the top-level document is under way: its redirects are the
  // shell's too. Until the document's answer.
  bool shell_top_load = false;
  // Top-level responses the rules let through, with whether the user started their load:
  // one that becomes a download came from the top-level document's own load.
  std::deque<std::pair<std::string, bool>> top_responses;
  // Responses to loads of frames: one that becomes a download is a frame's.
  std::deque<std::string> frame_responses;
  // Frame navigations under way, and the hosts that crashed the web process with one.
  desktop::CrashSuspects suspects;
  // The child windows this window's documents opened; they close with the document.
  std::vector<GtkWidget*> popups;
  // A popup's title ends with this: the title of the window that opened it.
  std::string base_title;
  // The user asked to close the window; the page agreed when the engine says "close".
  bool close_requested = false;

  void remember(std::string_view url, bool gesture, bool by_shell, bool redirect, std::string referrer) {
    navigations.push_back({without_fragment(url), gesture, by_shell, redirect, std::move(referrer), Clock::now()});
    while (navigations.size() > 64) navigations.pop_front();
  }

  // The latest navigation to url within the last minute.
  const SeenNavigation* seen(std::string_view url) const {
    const std::string key = without_fragment(url);
    const auto limit = Clock::now() - std::chrono::minutes(1);
    for (auto it = navigations.rbegin(); it != navigations.rend(); ++it) {
      if (it->url == key) return it->when >= limit ? &*it : nullptr;
    }
    return nullptr;
  }

  // Whether the user started the latest navigation to url. A redirect carries no gesture of
  // its own: the engine does not say which navigation it continues.
  bool started_by_user(std::string_view url) const {
    const SeenNavigation* n = seen(url);
    return n != nullptr && n->user_gesture;
  }

  const std::pair<std::string, bool>* top_response(std::string_view url) const {
    const std::string key = without_fragment(url);
    for (const auto& r : top_responses) {
      if (r.first == key) return &r;
    }
    return nullptr;
  }

  bool was_frame_response(std::string_view url) const {
    const std::string key = without_fragment(url);
    return std::find(frame_responses.begin(), frame_responses.end(), key) != frame_responses.end();
  }

  // Who started the load of the top-level document that reached url, asked by referrer. The
  // engine does not say which navigation a redirected load continues, nor which frame asked
  // for it: a gesture counts for the navigation that had it, or, after a redirect, for a
  // load a page of the window asked for just after the user's press in the top-level
  // document. Ends the shell's own load.
  desktop::TopNavigation top_navigation(std::string_view url, std::string referrer) {
    const SeenNavigation* n = seen(url);
    const bool own = n != nullptr && !n->redirect;
    const bool pressed = activation.top_document_active(Clock::now()) && options.origins->may_load(referrer);
    desktop::TopNavigation how{shell_top_load || (own && n->by_shell), (own && n->user_gesture) || pressed,
                               std::move(referrer)};
    shell_top_load = false;
    return how;
  }

  void close_popups() {
    std::vector<GtkWidget*> open = std::move(popups);
    popups.clear();
    for (GtkWidget* w : open) {
      g_signal_handlers_disconnect_by_data(w, this);
      gtk_widget_destroy(w);
    }
  }

  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) override;
  void load_changed(WebKitLoadEvent event) override;
  void web_process_terminated(WebKitWebProcessTerminationReason reason) override {
    if (close_requested) {
      gtk_widget_destroy(GTK_WIDGET(window));
      return;
    }
    close_popups();
    if (reason != WEBKIT_WEB_PROCESS_CRASHED) return;
    for (const std::string& host : suspects.crashed(*options.origins, Clock::now())) {
      log::note("frames of " + host + " are not loaded again: a frame's load there ended the panel's web process");
    }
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
    log::note("refused " + url + ": no program opens " + scheme + ": links");
    return;
  }
  const std::string program = g_app_info_get_display_name(app.get());
  log::note("asking before opening a " + scheme + ": link with " + program);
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
      log::note("opening " + target + " after the user confirmed");
      xdg_open(target);
    } else {
      log::note("not opening " + target + ": the user declined");
    }
    gtk_widget_destroy(GTK_WIDGET(d));
  });
  gtk_widget_show_all(dialog);
}

// Carries out a verdict that keeps the URL out of this window. Returns whether it did so.
bool act_outside(Behaviour* b, const desktop::Decision& d, const std::string& url, const char* what) {
  switch (d.verdict) {
    case desktop::Verdict::open_browser:
      log::note(std::string("opening ") + what + " " + url + " outside the shell" +
               (d.target.empty() ? std::string() : " as " + d.target));
      xdg_open(d.target.empty() ? url : d.target);
      return true;
    case desktop::Verdict::confirm_open:
      confirm_and_open(b, url, d.scheme);
      return true;
    case desktop::Verdict::refuse:
      log::note(std::string("refused ") + what + " " + url + ": " + d.reason);
      return true;
    default:
      return false;
  }
}

// The page that asked for a request, as the engine's Referer names it; "" when it names none.
std::string referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referrer != nullptr ? referrer : "";
}

bool Behaviour::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  Behaviour* b = this;
  const desktop::Origins& origins = *b->options.origins;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    // The engine counts script that the shell runs in a page as the user's gesture: a
    // gesture counts only with a real press of the user's just before.
    const bool gesture = webkit_navigation_action_is_user_gesture(action) && b->activation.recent(Clock::now());
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    bool by_shell = kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    if (!b->shell_load.empty() && url == b->shell_load) {
      by_shell = b->shell_top_load = true;
      b->shell_load.clear();
    }
    b->remember(url, gesture, by_shell, webkit_navigation_action_is_redirect(action),
                referrer_of(webkit_navigation_action_get_request(action)));
    desktop::Decision d = desktop::decide_navigation(origins, url, gesture, by_shell);
    if (d.verdict != desktop::Verdict::refuse && b->suspects.blocked(url)) {
      d = {desktop::Verdict::refuse, "a frame of this site crashed the panel before", d.scheme, {}};
    }
    if (act_outside(b, d, url, "navigation to")) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    if (desktop::classify_scheme(url) == desktop::Scheme::web) b->suspects.started(url, Clock::now());
    return false;  // loads; another site is judged again if it becomes the top-level document
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string url = uri != nullptr ? uri : "";
    b->suspects.answered(url);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      b->frame_responses.push_back(without_fragment(url));
      while (b->frame_responses.size() > 16) b->frame_responses.pop_front();
      return false;
    }
    desktop::TopNavigation how = b->top_navigation(url, referrer_of(request));
    desktop::Decision d = desktop::decide_document(origins, url, how);
    if (act_outside(b, d, url, "page")) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    b->top_responses.emplace_back(without_fragment(url), how.user_gesture);
    while (b->top_responses.size() > 16) b->top_responses.pop_front();
    return false;
  }
  // New windows are decided when the engine asks for the window (on_create).
  return false;
}

std::string shown_host(std::string_view url) {
  auto u = url::parse(url);
  if (u && u->scheme() == "blob") u = url::parse(u->pathname());
  return u && u->host_kind() != url::Url::HostKind::none ? std::string(u->host()) : std::string();
}

// A popup's title names the site it shows, before the application's name.
void title_popup(Behaviour* popup, std::string_view url) {
  const std::string host = shown_host(url);
  if (host.empty()) return;
  const std::string title = i18n::fill(_("{site} – {application}"), {{"site", host}, {"application", popup->base_title}});
  gtk_window_set_title(popup->window, title.c_str());
}

// What an empty popup's document really is: it takes the origin of the frame that opened it,
// which the engine does not tell. Asked in the shell's own world once it is ready to show; a
// popup of any other origin than the panel's closes at once.
void check_popup_origin(WebKitWebView* popup) {
  static constexpr std::string_view kScript = "self.origin + '/'";
  webkit_web_view_evaluate_javascript(
      popup, kScript.data(), static_cast<gssize>(kScript.size()), kPressWorld, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        auto* view = WEBKIT_WEB_VIEW(source);
        GErrorSlot err;
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(view, result, err.out()));
        Behaviour* p = behaviour_of(view);
        if (p == nullptr) return;
        GCharPtr text(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
        const std::string origin = text ? text.get() : "";
        if (p->options.origins->is_panel(origin)) {
          title_popup(p, origin);
          return;
        }
        log::note("closed a new window of " + (origin.empty() ? std::string("an unknown origin") : origin) +
                 ": only the panel's pages open windows");
        gtk_widget_destroy(GTK_WIDGET(p->window));
      },
      nullptr);
}

GtkWidget* on_create(Behaviour* b, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  const auto now = Clock::now();
  const bool gesture = webkit_navigation_action_is_user_gesture(action) && b->activation.recent(now);
  desktop::Decision d = desktop::decide_new_window(*b->options.origins, url, b->controller.document().url, gesture,
                                                   b->activation.top_document_active(now));
  // One window, or one link handed to the desktop, for each press of the user's.
  if (d.verdict != desktop::Verdict::refuse && !b->activation.take(now)) {
    d = {desktop::Verdict::refuse, "one new window for each press of the user's", d.scheme, {}};
  }
  if (act_outside(b, d, url, "new window for")) return nullptr;
  if (d.verdict != desktop::Verdict::popup || b->options.popups == nullptr) {
    log::note("refused new window for " + url);
    return nullptr;
  }
  WebKitWebView* popup = b->options.popups->open_popup(b->controller, url);
  if (popup == nullptr) return nullptr;
  WindowController* opened = WindowController::of(popup);
  if (opened != nullptr) {
    GtkWidget* top = GTK_WIDGET(opened->window());
    b->popups.push_back(top);
    g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                       std::erase(static_cast<Behaviour*>(data)->popups, w);
                     }),
                     b);
    if (Behaviour* p = opened->part<Behaviour>()) {
      title_popup(p, url.empty() || url == "about:blank" ? b->controller.document().url : url);
    }
    opened->connect(popup, "ready-to-show", [](WebKitWebView* v) { check_popup_origin(v); });
  }
  return GTK_WIDGET(popup);
}

void Behaviour::load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old one's windows close with it, and the presses it took are its own.
  close_popups();
  activation.reset();
  if (options.is_popup) title_popup(this, controller.document().url);
}

// Popups go full screen only on a key the user pressed in them: a click is too easy to get.
gboolean on_enter_fullscreen(Behaviour* b) {
  if (b->activation.just_pressed_key(Clock::now())) return FALSE;
  log::note("refused full screen for a new window: only a key the user pressed in it may ask");
  return TRUE;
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
  // The view it came from, whose window shows the download's bar if it is still open.
  GWeakRef view;
  WebKitDownload* download = nullptr;  // which owns this state
  std::string dir, name;
  desktop::PartialFile partial;
  std::string host;  // where it comes from, when the user is asked first
  bool refused = false;
  bool failed = false;
  bool ask = false;  // the user is asked before it is saved
  bool ended = false;           // finished, failed, or ended with the shell
  bool quiet = false;           // cancelled by the user or with the shell: nothing to say
  guint show_timer = 0;         // the bar of progress shows once the download takes a moment
  GtkWidget* bar = nullptr;     // the bar of progress, while shown (a weak pointer)
  GtkProgressBar* progress = nullptr;

  DownloadState() { g_weak_ref_init(&view, nullptr); }
  ~DownloadState();
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;
};

constexpr ObjectKey<DownloadState> kDownloadKey{"quelt-download"};

// The downloads still being written, so that the shell can end them when it ends.
std::vector<DownloadState*>& downloads_in_progress() {
  static std::vector<DownloadState*> all;
  return all;
}

void drop_bar(DownloadState* s) {
  if (s->show_timer != 0) g_source_remove(std::exchange(s->show_timer, 0));
  if (s->bar != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(s->bar), reinterpret_cast<gpointer*>(&s->bar));
    gtk_widget_destroy(std::exchange(s->bar, nullptr));
  }
  s->progress = nullptr;
}

// The download is over, one way or another: it is no longer in progress.
void end_progress(DownloadState* s) {
  s->ended = true;
  drop_bar(s);
  std::erase(downloads_in_progress(), s);
}

DownloadState::~DownloadState() {
  end_progress(this);
  g_weak_ref_clear(&view);
}

// The downloads of one window: whether each may go ahead, its bar of progress, and the
// notice of each one saved or failed.
struct Downloads : WindowPart {
  Downloads(WindowController& c, const Behaviour& r) : window(c), rules(r) {}

  WindowController& window;
  const Behaviour& rules;

  void start(WebKitDownload* download, DownloadState* s);
  void show_saved(const std::string& path, const std::string& dir);
  void show_failed(const std::string& text);
  void show_progress(DownloadState* s);
};

Downloads* downloads_of(DownloadState* s) {
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&s->view)));
  WindowController* window = WindowController::of(view.get());
  return window != nullptr ? window->part<Downloads>() : nullptr;
}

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

void Downloads::show_failed(const std::string& text) { window.add_notice(text, GTK_MESSAGE_ERROR, true); }

// How far the download is, as the bar says it: "12.4 MB of 64.0 MB", or what has come when
// the size is not known.
std::string progress_text(WebKitDownload* download) {
  const guint64 received = webkit_download_get_received_data_length(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  // The sizes come from GLib with 0-9: written in the locale's digits like every number shown.
  GCharPtr got(g_format_size(received));
  if (total == 0) return i18n::digits(got.get());
  GCharPtr all(g_format_size(total));
  return i18n::fill(_("{received} of {total}"), {{"received", i18n::digits(got.get())}, {"total", i18n::digits(all.get())}});
}

void Downloads::show_progress(DownloadState* s) {
  GtkWidget* bar = gtk_info_bar_new_with_buttons(_("_Cancel"), GTK_RESPONSE_CANCEL, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_OTHER);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  const std::string text = i18n::fill(_("Downloading “{file}”"), {{"file", s->name}});
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  s->progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_show_text(s->progress, TRUE);
  gtk_progress_bar_set_text(s->progress, progress_text(s->download).c_str());
  gtk_progress_bar_set_fraction(s->progress, webkit_download_get_estimated_progress(s->download));
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(s->progress), FALSE, FALSE, 0);
  gtk_widget_set_hexpand(box, TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), box);
  // The bar goes with its window; the download may outlive it.
  s->bar = bar;
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&s->bar));
  // The state outlives its bar: dropping the state destroys the bar first.
  connect_signal(bar, "response", [s](GtkInfoBar*, gint response) {
    if (response != GTK_RESPONSE_CANCEL || s->ended) return;
    s->quiet = true;
    webkit_download_cancel(s->download);
  });
  window.add_top_widget(bar, TopSlot::notice);
  gtk_widget_show_all(bar);
}

// The one question about a download on screen: one more that no press of the user's started
// is refused meanwhile, so a page cannot stack them.
bool asking_about_download = false;

// Saves the download under name in the download folder, through a temporary file of its own.
void choose_destination(WebKitDownload* download, DownloadState* s, const std::string& suggested) {
  s->name = desktop::safe_file_name(suggested);
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  s->dir = desktop::prepare_download_dir(xdg != nullptr ? std::optional<std::string>(xdg) : std::nullopt,
                                         g_get_home_dir());
  Result<desktop::PartialFile, int> temp = desktop::reserve_temp_file(s->dir, s->name);
  if (!temp) {
    log::warning("cannot save a download in " + s->dir + ": " + g_strerror(temp.error()));
    if (Downloads* downloads = downloads_of(s)) {
      downloads->show_failed(i18n::fill(_("Could not save “{file}” in {folder}: {reason}"),
                                        {{"file", s->name}, {"folder", s->dir}, {"reason", g_strerror(temp.error())}}));
    }
    s->quiet = true;
    webkit_download_cancel(download);
    return;
  }
  s->partial = std::move(temp).value();
  GCharPtr uri(g_filename_to_uri(s->partial.path().c_str(), nullptr, nullptr));
  // Only the temporary file that was just made for this download is overwritten.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  downloads_in_progress().push_back(s);
  // A download done within a moment needs no bar of progress.
  s->show_timer = g_timeout_add(500, +[](gpointer p) -> gboolean {
    auto* state = static_cast<DownloadState*>(p);
    state->show_timer = 0;
    if (Downloads* downloads = state->ended ? nullptr : downloads_of(state)) downloads->show_progress(state);
    return G_SOURCE_REMOVE;
  }, s);
}

// Asks "Save file NAME from HOST?" for a download the panel started without the user's press.
void ask_before_saving(WebKitDownload* download, DownloadState* s, const std::string& suggested) {
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&s->view)));
  WindowController* window = WindowController::of(view.get());
  if (window == nullptr) {
    s->refused = true;
    webkit_download_cancel(download);
    return;
  }
  const std::string name = desktop::safe_file_name(suggested);
  asking_about_download = true;
  log::note("asking before saving " + name + " from " + s->host);
  GtkWidget* dialog = gtk_message_dialog_new(
      window->window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", i18n::fill(_("Save file {name} from {host}?"), {{"name", name}, {"host", s->host}}).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           _("The page started this download without a click or key press of yours."));
  gtk_window_set_title(GTK_WINDOW(dialog), _("Save File?"));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL, _("_Save"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto held = std::make_shared<GObjectPtr<WebKitDownload>>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  connect_signal(dialog, "response", [held, name](GtkDialog* d, gint response) {
    WebKitDownload* download = held->get();
    DownloadState* s = attached(download, kDownloadKey);
    if (s != nullptr && response == GTK_RESPONSE_ACCEPT) {
      log::note("saving " + name + " after the user agreed");
      choose_destination(download, s, name);
    } else {
      if (s != nullptr) s->refused = true;
      log::note("not saving " + name + ": the user declined");
      webkit_download_cancel(download);
    }
    gtk_widget_destroy(GTK_WIDGET(d));
  });
  connect_signal(dialog, "destroy", [](GtkWidget*) { asking_about_download = false; });
  gtk_widget_show_all(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested) {
  DownloadState* s = attached(download, kDownloadKey);
  if (s == nullptr || s->refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string name = suggested != nullptr ? suggested : "";
  if (s->ask) {
    ask_before_saving(download, s, name);
  } else {
    choose_destination(download, s, name);
  }
  return TRUE;
}

void on_download_progress(DownloadState* s) {
  if (s->progress == nullptr) return;
  gtk_progress_bar_set_fraction(s->progress, webkit_download_get_estimated_progress(s->download));
  gtk_progress_bar_set_text(s->progress, progress_text(s->download).c_str());
}

void on_download_failed(DownloadState* s, const GError* error) {
  s->failed = true;
  end_progress(s);
  s->partial.remove();
  if (s->refused) return;
  const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  const std::string reason = error != nullptr ? error->message : "unknown";
  if (cancelled) {
    log::note("download of " + s->name + " cancelled");
  } else {
    log::warning("download of " + s->name + " failed: " + reason);
  }
  if (s->quiet || cancelled) return;
  if (Downloads* downloads = downloads_of(s)) {
    downloads->show_failed(i18n::fill(_("Could not download “{file}”: {reason}"), {{"file", s->name}, {"reason", reason}}));
  }
}

void on_download_finished(DownloadState* s) {
  end_progress(s);
  if (s->failed || s->refused || s->partial.path().empty()) return;
  Result<std::string, int> placed = desktop::place_file(s->partial.path(), s->dir, s->name);
  Downloads* downloads = downloads_of(s);
  if (!placed) {
    // The file came whole: it stays where it was written, and the user is told where.
    log::warning("cannot save " + s->name + " in " + s->dir + ": " + g_strerror(placed.error()) + "; kept as " +
             s->partial.path());
    if (downloads != nullptr) {
      downloads->show_failed(i18n::fill(_("Could not save “{file}” in {folder}: {reason}. It was kept as {path}."),
                                        {{"file", s->name},
                                         {"folder", s->dir},
                                         {"reason", g_strerror(placed.error())},
                                         {"path", s->partial.path()}}));
    }
    return;
  }
  log::note("saved a download to " + placed.value());
  if (downloads != nullptr) downloads->show_saved(placed.value(), s->dir);
}

void Downloads::start(WebKitDownload* download, DownloadState* s) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string url = uri != nullptr ? uri : "";
  const std::string& from = window.document().url;
  // The engine does not tell which frame started a download: the answer to a load says
  // whether it was the top-level document's or a frame's, and a link's download attribute
  // works for its own origin only.
  const auto* top = rules.top_response(url);
  desktop::DownloadRequest request{from, url,
                                   top != nullptr                   ? desktop::DownloadStart::top_response
                                   : rules.was_frame_response(url) ? desktop::DownloadStart::frame_response
                                                                    : desktop::DownloadStart::link,
                                   top != nullptr ? top->second : rules.started_by_user(url),
                                   rules.activation.top_document_active(Clock::now())};
  desktop::DownloadVerdict verdict = desktop::decide_download(*rules.options.origins, request);
  if (verdict == desktop::DownloadVerdict::ask && asking_about_download) verdict = desktop::DownloadVerdict::refuse;
  if (verdict == desktop::DownloadVerdict::refuse) {
    s->refused = true;
    log::note("refused download of " + url + " from " + from);
    webkit_download_cancel(download);
    return;
  }
  g_weak_ref_set(&s->view, window.view());
  if (verdict == desktop::DownloadVerdict::ask) {
    s->ask = true;
    s->host = shown_host(url);
    if (s->host.empty()) s->host = shown_host(from);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  DownloadState* s = &attach(download, kDownloadKey);
  s->download = download;
  g_signal_connect(download, "received-data", G_CALLBACK(+[](WebKitDownload*, guint64, DownloadState* s) {
                     on_download_progress(s);
                   }),
                   s);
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
    log::note("refused download of " + std::string(uri != nullptr ? uri : ""));
    webkit_download_cancel(download);
    return;
  }
  downloads->start(download, s);
}

}  // namespace

void follow_link(WebKitWebView* view, const std::string& url) {
  Behaviour* b = behaviour_of(view);
  if (b == nullptr) {
    webkit_web_view_load_uri(view, url.c_str());
    return;
  }
  // Judged as the navigation, then as the document it would become, each as the user's own:
  // what the shell loads itself is never judged again as a page's.
  const desktop::Origins& origins = *b->options.origins;
  if (act_outside(b, desktop::decide_navigation(origins, url, /*user_gesture=*/true, false), url, "link to")) return;
  const desktop::TopNavigation how{false, /*user_gesture=*/true, b->controller.document().url};
  if (act_outside(b, desktop::decide_document(origins, url, how), url, "link to")) return;
  b->shell_load = url;
  webkit_web_view_load_uri(view, url.c_str());
}

void attach_window_behaviour(WindowController& window, BehaviourOptions options) {
  if (!options.origins) return;
  Behaviour* b = &window.add<Behaviour>(window, std::move(options));
  window.add<Downloads>(window, *b);
  window.connect(b->view, "create",
                 [b](WebKitWebView*, WebKitNavigationAction* action) { return on_create(b, action); });
  window.connect(b->view, "close", [b](WebKitWebView*) { on_close(b); });
  window.connect(b->window, "delete-event", [b](GtkWidget*, GdkEvent*) { return on_delete_event(b); });
  // Before the engine's own handlers, which deliver the press to the page.
  auto press = [b](GtkWidget*, GdkEvent* event) {
    b->activation.press(event->type == GDK_KEY_PRESS ? desktop::Activation::Kind::key
                                                     : desktop::Activation::Kind::pointer,
                        Clock::now());
    return FALSE;
  };
  window.connect(b->view, "button-press-event", press);
  window.connect(b->view, "key-press-event", press);
  if (b->options.is_popup) {
    const char* title = gtk_window_get_title(b->window);
    b->base_title = title != nullptr ? title : "";
    window.connect(b->view, "enter-fullscreen", [b](WebKitWebView*) { return on_enter_fullscreen(b); });
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(b->view);
  if (webkit_user_content_manager_register_script_message_handler_in_world(content, kPressHandler, kPressWorld)) {
    window.connect(content, "script-message-received::quelt_presses",
                   [b](WebKitUserContentManager*, WebKitJavascriptResult* result) {
                     GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                     const std::string_view what = text ? text.get() : "";
                     if (what == "press") b->activation.top_document_pressed(Clock::now());
                     if (what == "parsed") top_document_parsed(b->controller);
                   });
    const std::string source(scripts::presses());
    CPtr<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPressWorld,
        nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }
}

bool shows_failure_of(WindowController& window, const std::string& url) {
  Behaviour* b = window.part<Behaviour>();
  const SeenNavigation* n = b != nullptr ? b->seen(url) : nullptr;
  if (n == nullptr) return true;
  desktop::Decision d = desktop::decide_document(*b->options.origins, url, b->top_navigation(url, n->referrer));
  if (d.verdict == desktop::Verdict::load) return true;
  // Never the window's document, so never its failure: the window stays where it is.
  log::note("not showing that " + url + " failed: " + (d.reason.empty() ? "not a page of the panel" : d.reason));
  return false;
}

void expect_shell_load(WebKitWebView* view, std::string_view url) {
  WindowController* c = WindowController::of(view);
  if (Behaviour* b = c != nullptr ? c->part<Behaviour>() : nullptr) b->shell_load = url;
}

void attach_download_rules(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  // What a shell that was killed or crashed left in the folders downloads are saved to.
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  GCharPtr downloads(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  std::vector<std::string> dirs{g_get_home_dir(), downloads.get()};
  if (xdg != nullptr) dirs.emplace_back(xdg);
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  for (const std::string& dir : dirs) {
    if (std::size_t n = desktop::remove_stale_partials(dir)) {
      log::note("removed " + std::to_string(n) + " partial download files left in " + dir + " by an earlier run");
    }
  }
}

void end_downloads() {
  // Each is cancelled and its partial files go at once: the engine's network process may
  // go on writing for a moment after the shell.
  std::vector<DownloadState*> all = downloads_in_progress();
  for (DownloadState* s : all) {
    s->quiet = true;
    s->partial.remove();
    end_progress(s);
    webkit_download_cancel(s->download);
  }
}

bool open_unanswered_elsewhere(WindowController& window, const std::string& url) {
  Behaviour* b = window.part<Behaviour>();
  if (b == nullptr) return false;
  const desktop::TopNavigation how{false, b->started_by_user(url), {}};
  if (desktop::decide_document(*b->options.origins, url, how).verdict != desktop::Verdict::open_browser) return false;
  log::note("opening page " + url + " outside the shell: it did not answer here");
  xdg_open(url);
  return true;
}

void request_close(GtkWindow* window) { gtk_window_close(window); }

}  // namespace quelt::host
