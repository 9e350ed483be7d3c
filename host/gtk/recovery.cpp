#include "host/gtk/recovery.hpp"

#include "common/log.hpp"
#include "config/schemes.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/navigation.hpp"
#include "host/desktop/recovery.hpp"
#include "host/gtk/scripts.hpp"
#include "host/gtk/window_behaviour.hpp"
#include "i18n/i18n.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <deque>
#include <utility>
#include <unistd.h>

namespace quelt::host {

namespace {

using desktop::LoadFailure;

constexpr guint kProgressDelayMs = 500;

// A random token of 32 hex digits, for one error page's address.
std::string new_page_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Recovery : WindowPart {
  Recovery(WindowController& c, RecoveryOptions o)
      : window(c),
        view(c.view()),
        options(std::move(o)),
        crashes(options.limits.crash_window),
        backoff(options.limits.first_retry) {}

  WindowController& window;
  WebKitWebView* view;
  GtkProgressBar* bar = nullptr;
  RecoveryOptions options;
  desktop::CrashCounter crashes;
  desktop::Backoff backoff;
  guint retry_timer = 0;
  guint first_response_timer = 0;
  guint progress_timer = 0;
  // The error page the window shows or is about to show: its address, made afresh for each
  // page, and everything on it. Empty while the window shows none.
  std::string error_url;
  desktop::ErrorPage error;
  // The address the error page's address is loaded from by the shell, until the engine asks
  // about it: no other navigation ever reaches the error page.
  std::string error_load;
  // What each recent error page of the window stood for: the page a retry from it loads. An
  // old error page reached again through the history loads that page in its place.
  std::deque<std::pair<std::string, std::string>> error_pages;
  // What the next retry loads.
  std::string retry_url;
  // The web process was replaced and the page reloaded: the next commit says so.
  bool reloaded_after_crash = false;
  // The address of the top-level load under way, as it started, and of the navigation the
  // engine asked about last: the engine names a page's own navigation only at its commit.
  std::string loading_url;
  std::string last_navigation;
  GtkWidget* slow_notice = nullptr;
  GtkWidget* crash_notice = nullptr;

  ~Recovery() override {
    for (guint id : {retry_timer, first_response_timer, progress_timer}) {
      if (id != 0) g_source_remove(id);
    }
  }

  bool error_committed() const { return desktop::is_error_page_url(window.document().url); }

  void load_changed(WebKitLoadEvent event) override;
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) override;
  void web_process_terminated(WebKitWebProcessTerminationReason reason) override;
};

void stop_timer(guint& id) {
  if (id != 0) g_source_remove(id);
  id = 0;
}

void remove_notice(GtkWidget*& notice) {
  if (notice != nullptr) gtk_widget_destroy(notice);
  notice = nullptr;
}

// A one-line bar above the page in the window's notice row, kept in slot until it is gone.
GtkWidget* add_notice(Recovery* r, GtkWidget*& slot, const std::string& text, GtkMessageType type) {
  remove_notice(slot);
  GtkWidget* bar = r->window.add_notice(text, type);
  slot = bar;
  // Forgotten once it is gone, whichever way it went.
  GtkWidget** where = &slot;
  r->window.connect(bar, "destroy", [where, bar](GtkWidget*) {
    if (*where == bar) *where = nullptr;
  });
  return bar;
}

// Loads target in the window. From the error page, the error page's place in the history
// goes to target, so that Back never returns to it.
void load(Recovery* r, const std::string& target) {
  expect_shell_load(r->view, target);
  if (!r->error_committed()) {
    webkit_web_view_load_uri(r->view, target.c_str());
    return;
  }
  const std::string script = "location.replace(" + json_string(target) + ")";
  struct Pending {
    GObjectPtr<WebKitWebView> view;
    std::string target;
  };
  auto* pending = new Pending{GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(r->view))), target};
  webkit_web_view_evaluate_javascript(
      r->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GErrorSlot error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(p->view.get(), result, error.out()));
        // The error page could not go (its web process is gone): a plain load instead.
        WindowController* c = WindowController::of(p->view.get());
        if (error && c != nullptr && !c->closed()) webkit_web_view_load_uri(p->view.get(), p->target.c_str());
      },
      pending);
}

void retry(Recovery* r) {
  stop_timer(r->retry_timer);
  load(r, r->retry_url.empty() ? r->options.retry_url : r->retry_url);
}

void show_error(Recovery* r, LoadFailure failure, const std::string& url, const std::string& detail) {
  stop_timer(r->retry_timer);
  remove_notice(r->slow_notice);
  r->retry_url = desktop::retry_target(r->options.origins.get(), url, r->options.retry_url);
  int retry_in = 0;
  if (failure != LoadFailure::crashed) {
    retry_in = static_cast<int>(r->backoff.next().count());
    r->retry_timer = g_timeout_add_seconds(static_cast<guint>(retry_in), +[](gpointer p) -> gboolean {
      auto* r = static_cast<Recovery*>(p);
      r->retry_timer = 0;
      retry(r);
      return G_SOURCE_REMOVE;
    }, r);
  }
  r->error = desktop::error_page(failure, url, detail, retry_in, r->retry_url);
  const auto remember = [r] {
    for (auto& [page, target] : r->error_pages) {
      if (page == r->error_url) {
        target = r->retry_url;
        return;
      }
    }
    r->error_pages.emplace_back(r->error_url, r->retry_url);
    if (r->error_pages.size() > 16) r->error_pages.pop_front();
  };
  if (failure != LoadFailure::crashed && !r->error_url.empty() && r->window.document().url == r->error_url) {
    // The error page stays and shows the new failure, with its own countdown.
    const std::string script = "window.__quelt_show_error(" + desktop::error_page_json(r->error) + ")";
    webkit_web_view_evaluate_javascript(r->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    remember();
    return;
  }
  r->error_url = std::string(config::kErrorPageScheme) + "://shell/" + new_page_token();
  remember();
  r->error_load = r->error_url;
  expect_shell_load(r->view, r->error_url);
  webkit_web_view_load_uri(r->view, r->error_url.c_str());
}

// After the first-response limit: the page is still loading. The load goes on; the user may
// start it again or keep waiting.
void show_still_loading(Recovery* r) {
  const std::string url = r->loading_url;
  const std::string host = desktop::host_of(url);
  log_event("still loading", url,
            "no response within " + std::to_string(r->options.limits.first_response.count()) + " seconds");
  GtkWidget* bar = add_notice(
      r, r->slow_notice,
      i18n::fill(_("The page is still loading: {host} has not answered yet."),
                 {{"host", host.empty() ? std::string(_("the server")) : host}}),
      GTK_MESSAGE_WARNING);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Try Again"), 1);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Keep Waiting"), 2);
  r->window.connect(bar, "response", [r, url](GtkInfoBar*, gint response) {
    remove_notice(r->slow_notice);
    if (response == 1) {
      r->retry_url = desktop::retry_target(r->options.origins.get(), url, r->options.retry_url);
      retry(r);
    }
  });
}

LoadFailure classify(const GError* error) {
  if (error == nullptr) return LoadFailure::other;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::host_not_found;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::connection_refused;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::network_unreachable;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::no_response;
      default:
        return LoadFailure::other;
    }
  }
  if (error->domain == G_TLS_ERROR) return LoadFailure::certificate;
  return LoadFailure::other;
}

gboolean on_load_failed(Recovery* r, const gchar* uri, const GError* error) {
  const std::string url = uri != nullptr ? uri : "";
  stop_timer(r->first_response_timer);
  // Loads stopped by the user or by a new navigation, and policy decisions (a download, a
  // navigation the window turned away), are no failures of the page.
  if (error != nullptr && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                           error->domain == WEBKIT_POLICY_ERROR)) {
    return FALSE;
  }
  remove_notice(r->slow_notice);
  if (open_unanswered_elsewhere(r->window, url)) return TRUE;
  const std::string reason = error != nullptr ? error->message : "unknown error";
  log_event("load failed", url, reason);
  if (desktop::is_error_page_url(url)) return FALSE;
  show_error(r, classify(error), url, reason);
  return TRUE;
}

std::string certificate_problems(GTlsCertificateFlags flags) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> kNames[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "issued by an unknown authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "issued for another name"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
  };
  std::string text;
  for (const auto& [flag, name] : kNames) {
    if ((flags & flag) == 0) continue;
    text += text.empty() ? "certificate " : ", ";
    text += name;
  }
  return text.empty() ? "certificate not trusted" : text;
}

gboolean on_tls_failed(Recovery* r, const gchar* uri, GTlsCertificateFlags flags) {
  const std::string url = uri != nullptr ? uri : "";
  stop_timer(r->first_response_timer);
  remove_notice(r->slow_notice);
  if (open_unanswered_elsewhere(r->window, url)) return TRUE;
  const std::string reason = certificate_problems(flags);
  log_event("load failed", url, reason);
  // Handled here, and never with an exception for the certificate: the page is not shown.
  show_error(r, LoadFailure::certificate, url, reason);
  return TRUE;
}

void Recovery::web_process_terminated(WebKitWebProcessTerminationReason reason) {
  Recovery* r = this;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the shell ended it on purpose
  const char* current = webkit_web_view_get_uri(view);
  const std::string url = current != nullptr ? current : "";
  log_event("web process ended", url,
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded the memory limit" : "crashed");
  stop_timer(r->first_response_timer);
  remove_notice(r->slow_notice);
  if (!r->crashes.should_reload(desktop::Clock::now())) {
    remove_notice(r->crash_notice);
    show_error(r, LoadFailure::crashed, url, "");
    return;
  }
  // The page the user was on, unless that was the error page itself. The page itself is told
  // nothing; the user sees a line about it once it is back.
  r->reloaded_after_crash = true;
  if (url.empty() || desktop::is_error_page_url(url)) {
    retry(r);
  } else {
    load(r, url);
  }
}

void Recovery::load_changed(WebKitLoadEvent event) {
  Recovery* r = this;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    r->loading_url = uri != nullptr && uri != r->window.document().url ? uri : r->last_navigation;
  }
  // The load of the error page, or (from the commit on) the error page itself.
  const bool error_page = desktop::is_error_page_url(event == WEBKIT_LOAD_STARTED ? r->loading_url
                                                                                  : std::string(uri ? uri : ""));
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      stop_timer(r->first_response_timer);
      remove_notice(r->slow_notice);
      if (!error_page) {
        // An attempt is under way: the automatic one waits for its outcome.
        stop_timer(r->retry_timer);
        r->first_response_timer = g_timeout_add_seconds(
            static_cast<guint>(r->options.limits.first_response.count()), +[](gpointer p) -> gboolean {
              auto* r = static_cast<Recovery*>(p);
              r->first_response_timer = 0;
              // Another site's page that keeps the user waiting goes to the browser too.
              if (open_unanswered_elsewhere(r->window, r->loading_url)) {
                webkit_web_view_stop_loading(r->view);
                return G_SOURCE_REMOVE;
              }
              show_still_loading(r);
              return G_SOURCE_REMOVE;
            }, r);
      }
      stop_timer(r->progress_timer);
      r->progress_timer = g_timeout_add(kProgressDelayMs, +[](gpointer p) -> gboolean {
        auto* r = static_cast<Recovery*>(p);
        r->progress_timer = 0;
        gtk_progress_bar_set_fraction(r->bar, webkit_web_view_get_estimated_load_progress(r->view));
        gtk_widget_show(GTK_WIDGET(r->bar));
        return G_SOURCE_REMOVE;
      }, r);
      break;
    case WEBKIT_LOAD_COMMITTED:
      stop_timer(r->first_response_timer);
      remove_notice(r->slow_notice);
      if (!error_page) {
        // The panel answered: the next failure starts the waits from the beginning.
        r->error_url.clear();
        r->retry_url.clear();
        r->backoff.reset();
        stop_timer(r->retry_timer);
      }
      // The line about a reload after a crash stays until the next page; a reload that
      // failed has the error page to say so instead.
      remove_notice(r->crash_notice);
      if (r->reloaded_after_crash && !error_page) {
        add_notice(r, r->crash_notice, _("The page was reloaded after a problem"), GTK_MESSAGE_INFO);
      }
      r->reloaded_after_crash = false;
      break;
    case WEBKIT_LOAD_FINISHED:
      stop_timer(r->first_response_timer);
      stop_timer(r->progress_timer);
      gtk_widget_hide(GTK_WIDGET(r->bar));
      break;
    default:
      break;
  }
}

bool Recovery::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  const bool redirect = webkit_navigation_action_is_redirect(action);
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  last_navigation = url;
  if (desktop::is_error_page_url(url)) {
    // Only the shell's own load of the page it just made; a reload of the error page, or its
    // button (which asks for its own address with "?retry"), is a retry of what the shell
    // holds, and an old error page in the history is never shown again.
    if (!redirect && !error_load.empty() && url == error_load) {
      error_load.clear();
      return false;
    }
    webkit_policy_decision_ignore(decision);
    const bool current = error_committed() && !error_url.empty();
    if (current && !redirect && (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || url == error_url + "?retry")) {
      retry(this);
      return true;
    }
    if (kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
      const std::string page = url.substr(0, url.find('?'));
      for (const auto& [old, target] : error_pages) {
        if (old != page || target.empty()) continue;
        // Loaded from here, the page takes the old error page's place in the history.
        log_event("in place of an old error page", url, target);
        load(this, target);
        return true;
      }
    }
    log_event("refused navigation", url, "the error page is shown by the shell only");
    return true;
  }
  return false;
}

// Serves the window's current error page at its address; any other address of the scheme
// (an old page, a guessed one) gets nothing.
void serve_error_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string url = webkit_uri_scheme_request_get_uri(request);
  WindowController* c = WindowController::of(webkit_uri_scheme_request_get_web_view(request));
  Recovery* r = c != nullptr && !c->closed() ? c->part<Recovery>() : nullptr;
  if (r == nullptr || r->error_url.empty() || url != r->error_url) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string html = desktop::error_page_html(scripts::error_page(), r->error);
  GBytesPtr bytes(g_bytes_new(html.data(), html.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(html.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_error_pages(WebKitWebContext* context) {
  const std::string scheme(config::kErrorPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_error_page, nullptr, nullptr);
  // No page of another scheme may show it, in a frame or by navigating to it.
  webkit_security_manager_register_uri_scheme_as_display_isolated(webkit_web_context_get_security_manager(context),
                                                                  scheme.c_str());
}

void top_document_parsed(WindowController& window) {
  Recovery* r = window.part<Recovery>();
  if (r == nullptr) return;
  stop_timer(r->progress_timer);
  gtk_widget_hide(GTK_WIDGET(r->bar));
}

void log_event(const std::string& what, const std::string& url, const std::string& reason) {
  log::write(log::Level::warning, desktop::event_line(std::chrono::system_clock::now(), what, url, reason),
             what + ": " + url + ": " + reason, {{"QUELT_URL", url}});
}

void attach_recovery(WindowController& window, RecoveryOptions options) {
  Recovery* r = &window.add<Recovery>(window, std::move(options));
  r->bar = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_set_halign(GTK_WIDGET(r->bar), GTK_ALIGN_FILL);
  gtk_widget_set_valign(GTK_WIDGET(r->bar), GTK_ALIGN_START);
  gtk_widget_set_no_show_all(GTK_WIDGET(r->bar), TRUE);
  window.add_overlay(GTK_WIDGET(r->bar));

  window.connect(r->view, "load-failed", [r](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error) {
    return on_load_failed(r, uri, error);
  });
  window.connect(r->view, "load-failed-with-tls-errors",
                 [r](WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags) {
                   return on_tls_failed(r, uri, flags);
                 });
  window.connect(r->view, "notify::estimated-load-progress", [r](WebKitWebView* view, GParamSpec*) {
    gtk_progress_bar_set_fraction(r->bar, webkit_web_view_get_estimated_load_progress(view));
  });
  window.connect(g_network_monitor_get_default(), "network-changed", [r](GNetworkMonitor*, gboolean available) {
    // Back on the network while the error page waits: try at once.
    if (available && r->error_committed() && r->retry_timer != 0) retry(r);
  });
}

}  // namespace quelt::host
