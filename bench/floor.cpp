// The floor: the least a program on this engine does to show a page and talk to it. One GTK
// window with one web view, the page fetched through the same local page server (as the web
// view's proxy, with the same test certificate) that the test host uses, a script message
// handler with reply in an isolated world that echoes, and a custom-scheme POST handler that
// counts the bytes of the request body (and may append them to a file). None of the shell's logic.
//
//   quelt-floor --pages DIR --url URL --cert CERT --key KEY --server PAGESERVER.PY
//               [--script FILE] [--keep-open] [--timeout SECONDS]
//   quelt-floor --app-dir DIR --url floor-app://localhost/PATH [--keep-open] [--timeout SECONDS]
//               [--sandbox]
//   quelt-floor --url URL [--keep-open] [--timeout SECONDS] [--sandbox]
//
// With --app-dir the page comes instead from the files of DIR, served from memory under the
// custom scheme floor-app (registered as secure and CORS-enabled, as a program registers its
// own scheme), with no page server. With --sandbox the web processes start confined, as the
// engine confines them when a program turns its sandbox on. With neither --pages nor --app-dir
// the URL is fetched as any program fetches it (the bench's load probe may route the web
// context through a proxy of its own).
//
// The page's world gets report(value), which prints value as one JSON line. The script (the
// body of an async function) runs in the isolated world "floor" after the first load; there
// window.webkit.messageHandlers.echo echoes, and a message "times" answers with the gaps in
// nanoseconds between consecutive echo arrivals since the last "times" (monotonic clock).
// POST floor-ipc://bulk/ answers with the number of body bytes; POST floor-ipc://bulk/write/NAME
// appends the body to the file NAME in $TMPDIR, as a program that keeps what it is sent, and
// answers with the number of bytes written. The script's value is printed as
// {"result": value}, then the window is closed as a user would close it. The script's world
// also has the memory benchmark's handler (web_memory.hpp).
#include "web_memory.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
  std::string pages, url, cert, key, server, script, app_dir;
  bool keep_open = false;
  bool sandbox = false;
  int timeout = 120;
};

Options opts;
GtkWidget* window = nullptr;
GSubprocess* server = nullptr;
std::vector<long long> arrivals;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void print_line(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int start_server() {
  const char* argv[] = {"python3", opts.server.c_str(), "--root", opts.pages.c_str(), "--cert", opts.cert.c_str(),
                        "--key", opts.key.c_str(), nullptr};
  GError* err = nullptr;
  server = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &err);
  if (server == nullptr) {
    std::fprintf(stderr, "quelt-floor: cannot start the page server: %s\n", err->message);
    g_error_free(err);
    return 0;
  }
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server));
  gsize len = 0;
  char* line = g_data_input_stream_read_line(out, &len, nullptr, nullptr);
  int port = (line != nullptr && std::strncmp(line, "READY ", 6) == 0) ? std::atoi(line + 6) : 0;
  g_free(line);
  g_object_unref(out);
  return port;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  print_line(s);
  g_free(s);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  if (jsc_value_is_string(message)) {
    char* s = jsc_value_to_string(message);
    bool times = std::strcmp(s, "times") == 0;
    g_free(s);
    if (times) {
      std::string json = "[";
      for (std::size_t i = 1; i < arrivals.size(); ++i) {
        if (i > 1) json += ',';
        json += std::to_string(arrivals[i] - arrivals[i - 1]);
      }
      json += ']';
      arrivals.clear();
      JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), json.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      return TRUE;
    }
  }
  arrivals.push_back(now_ns());
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

// The file that POST floor-ipc://bulk/write/NAME appends its bodies to: NAME in $TMPDIR,
// created empty by the first request that names it and kept open while requests name it.
struct BulkFile {
  std::string name;
  int fd = -1;
};
BulkFile bulk_file;

int bulk_file_for(const char* path) {
  const char* prefix = "/write/";
  if (path == nullptr || std::strncmp(path, prefix, std::strlen(prefix)) != 0) return -1;
  std::string name = path + std::strlen(prefix);
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return -1;
  if (bulk_file.fd >= 0 && bulk_file.name == name) return bulk_file.fd;
  if (bulk_file.fd >= 0) close(bulk_file.fd);
  const char* tmp = g_get_tmp_dir();
  bulk_file.name = name;
  bulk_file.fd = open((std::string(tmp) + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  return bulk_file.fd;
}

void on_bulk(WebKitURISchemeRequest* request, gpointer) {
  gsize count = 0;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool to_file = path != nullptr && std::strncmp(path, "/write/", 7) == 0;
  int file = to_file ? bulk_file_for(path) : -1;
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    static char buffer[1 << 20];
    gssize n;
    while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      if (!to_file) {
        count += n;
        continue;
      }
      for (gssize at = 0; file >= 0 && at < n;) {
        ssize_t w = write(file, buffer + at, static_cast<size_t>(n - at));
        if (w <= 0) break;
        at += w;
        count += w;
      }
    }
    g_object_unref(body);
  }
  std::string text = std::to_string(count);
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text.c_str()), text.size(), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, text.size());
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string mime_type(const std::string& path) {
  auto ends = [&](const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// The files of --app-dir, read before the window opens, as a program keeps its own pages.
std::vector<std::pair<std::string, std::string>> app_files;

void read_app_dir(const std::string& root, const std::string& prefix) {
  GDir* dir = g_dir_open((root + prefix).c_str(), 0, nullptr);
  if (dir == nullptr) return;
  while (const char* name = g_dir_read_name(dir)) {
    std::string rel = prefix + "/" + name;
    if (g_file_test((root + rel).c_str(), G_FILE_TEST_IS_DIR)) read_app_dir(root, rel);
    else app_files.emplace_back(rel, read_file(root + rel));
  }
  g_dir_close(dir);
}

void on_app_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  for (const auto& [name, body] : app_files) {
    if (name != path) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, mime_type(path).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void on_script_done(GObject* source, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (value == nullptr) {
    print_line(std::string("{\"error\":\"") + err->message + "\"}");
    g_error_free(err);
  } else {
    if (!jsc_value_is_undefined(value)) {
      char* json = jsc_value_to_json(value, 0);
      print_line(std::string("{\"result\":") + (json != nullptr ? json : "null") + "}");
      g_free(json);
    }
    g_object_unref(value);
  }
  if (!opts.keep_open) gtk_window_close(GTK_WINDOW(window));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool ran = false;
  if (event != WEBKIT_LOAD_FINISHED || ran) return;
  ran = true;
  if (opts.script.empty()) return;
  std::string body = read_file(opts.script);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, "floor",
                                                 opts.script.c_str(), nullptr, on_script_done, nullptr);
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* s = world != nullptr
                            ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                               nullptr, nullptr)
                            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--pages") opts.pages = next();
    else if (a == "--url") opts.url = next();
    else if (a == "--cert") opts.cert = next();
    else if (a == "--key") opts.key = next();
    else if (a == "--server") opts.server = next();
    else if (a == "--script") opts.script = next();
    else if (a == "--app-dir") opts.app_dir = next();
    else if (a == "--keep-open") opts.keep_open = true;
    else if (a == "--sandbox") opts.sandbox = true;
    else if (a == "--timeout") opts.timeout = std::atoi(next().c_str());
    else {
      std::fprintf(stderr, "quelt-floor: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  int port = 0;
  if (!opts.pages.empty()) {
    port = start_server();
    if (port == 0) return 3;
  } else if (!opts.app_dir.empty()) {
    read_app_dir(opts.app_dir, "");
  }
  arrivals.reserve(1 << 16);

  // Site data on disk under the user's data directory, as any program with a default web
  // context keeps it.
  char* data_dir = g_build_filename(g_get_user_data_dir(), "quelt-floor", nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), "quelt-floor", nullptr);
  auto* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir,
                                                        "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  if (opts.sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  bench_memory::load_extension(context);
  if (port != 0) {
    std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (GTlsCertificate* cert = g_tls_certificate_new_from_file(opts.cert.c_str(), nullptr)) {
    GPtrArray* names = nullptr;
    g_object_get(cert, "dns-names", &names, nullptr);
    for (guint i = 0; names != nullptr && i < names->len; ++i) {
      gsize n = 0;
      auto* d = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &n));
      std::string host(d, n);
      webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    }
    if (names != nullptr) g_ptr_array_unref(names);
    g_object_unref(cert);
  }
  webkit_web_context_register_uri_scheme(context, "floor-ipc", on_bulk, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor-ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor-ipc");
  if (!opts.app_dir.empty()) {
    webkit_web_context_register_uri_scheme(context, "floor-app", on_app_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor-app");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", "floor");
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  add_script(content, "window.floorReady = true;", "floor");
  webkit_user_content_manager_register_script_message_handler(content, "quelt_test_report");
  g_signal_connect(content, "script-message-received::quelt_test_report", G_CALLBACK(on_report), nullptr);
  add_script(content,
             "window.report = (v) => "
             "window.webkit.messageHandlers.quelt_test_report.postMessage(JSON.stringify(v === undefined ? null : v));",
             nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  bench_memory::add_gc_handler(content, view, "floor");
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_timeout_add_seconds(opts.timeout, [](gpointer) -> gboolean {
    print_line("{\"timeout\":true}");
    ::_exit(124);
  }, nullptr);
  gtk_window_maximize(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, opts.url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();

  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  if (server != nullptr) g_object_unref(server);
  return 0;
}
