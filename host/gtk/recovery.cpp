#include "host/gtk/recovery.hpp"

#include "common/log.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/recovery.hpp"
#include "host/gtk/window_behaviour.hpp"

#include <cstdio>
#include <unistd.h>

namespace quelt::host {

namespace {

using desktop::LoadFailure;

constexpr guint kProgressDelayMs = 500;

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
  bool showing_error = false;
  // Set when the shell stopped a load that had no first response in time.
  bool timed_out = false;

  ~Recovery() override {
    for (guint id : {retry_timer, first_response_timer, progress_timer}) {
      if (id != 0) g_source_remove(id);
    }
  }

  void load_changed(WebKitLoadEvent event) override;
  void web_process_terminated(WebKitWebProcessTerminationReason reason) override;
};

void stop_timer(guint& id) {
  if (id != 0) g_source_remove(id);
  id = 0;
}

bool is_error_page(const Recovery* r, const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u.substr(0, u.find('#')) == r->options.error_page_url;
}

// The loads the shell starts itself.
void load(WebKitWebView* view, const std::string& url) {
  expect_shell_load(view, url);
  webkit_web_view_load_uri(view, url.c_str());
}

void retry(Recovery* r) {
  stop_timer(r->retry_timer);
  load(r->view, r->options.retry_url);
}

void show_error(Recovery* r, LoadFailure failure, const std::string& url, const std::string& detail) {
  stop_timer(r->retry_timer);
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
  r->showing_error = true;
  const std::string location =
      desktop::error_page_location(r->options.error_page_url, failure, url, detail, retry_in, r->options.retry_url);
  load(r->view, location);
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
  if (r->timed_out) {
    r->timed_out = false;
    const std::string reason = "no response within " + std::to_string(r->options.limits.first_response.count()) + " seconds";
    log_event("load failed", url, reason);
    show_error(r, LoadFailure::no_response, url, reason);
    return TRUE;
  }
  // Loads stopped by the user or by a new navigation, and policy decisions (a download, a
  // navigation the window turned away), are no failures of the page.
  if (error != nullptr && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                           error->domain == WEBKIT_POLICY_ERROR)) {
    return FALSE;
  }
  const std::string reason = error != nullptr ? error->message : "unknown error";
  log_event("load failed", url, reason);
  if (is_error_page(r, uri)) return FALSE;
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
  if (!r->crashes.should_reload(desktop::Clock::now())) {
    show_error(r, LoadFailure::crashed, url, "");
    return;
  }
  // The page the user was on, unless that was the error page itself.
  if (url.empty() || is_error_page(r, current)) {
    retry(r);
  } else {
    load(view, url);
  }
}

void Recovery::load_changed(WebKitLoadEvent event) {
  Recovery* r = this;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      r->timed_out = false;
      stop_timer(r->first_response_timer);
      r->first_response_timer = g_timeout_add_seconds(
          static_cast<guint>(r->options.limits.first_response.count()), +[](gpointer p) -> gboolean {
            auto* r = static_cast<Recovery*>(p);
            r->first_response_timer = 0;
            // The load fails as stopped; its handler shows the error page.
            r->timed_out = true;
            webkit_web_view_stop_loading(r->view);
            return G_SOURCE_REMOVE;
          }, r);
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
      if (!is_error_page(r, webkit_web_view_get_uri(view))) {
        // The panel answered: the next failure starts the waits from the beginning.
        r->showing_error = false;
        r->backoff.reset();
        stop_timer(r->retry_timer);
      }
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

}  // namespace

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
    if (available && r->showing_error && r->retry_timer != 0) retry(r);
  });
}

}  // namespace quelt::host
