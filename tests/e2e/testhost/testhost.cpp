// The test host: starts the shell exactly as the shipped program does (same configuration,
// permission data, command table, setup step and window `main`), but with the panel URL
// given on the command line, the engine routed through a local page server that serves a
// directory over HTTPS for any host name, and a test certificate trusted for the names it
// carries. It runs a script in the loaded page and prints what the script reports as JSON
// lines on standard output. It exits with the shell's own exit status. Installers are checked
// against a test signing key made at build time instead of the program's own update key.
//
//   quelt-testhost --pages DIR --url URL [--script FILE] [--every-load] [--keep-open]
//                  [--timeout SECONDS] [--cert CERT --key KEY] [--log FILE] [--direct HOST]...
//                  [--navigation-origins PATTERNS]
//                  [--require-sandbox] [--web-memory-limit MIB]
//                  [--first-response-limit SECONDS] [--retry-start SECONDS]
//                  [--crash-window SECONDS] [--cancel-limit MILLISECONDS]
//
// --direct HOST reaches HOST without the page server, for tests of servers that fail.
// --require-sandbox builds the shell as QUELT_REQUIRE_SANDBOX=ON would.
// --web-memory-limit sets each web process's memory limit in place of the shell's own.
// The last four shorten the program's limits (30 s, 2 s, 60 s, 2000 ms), so that a test of
// what happens when one runs out need not wait for it: how long a load's first response may
// take, the wait before the first automatic retry of a failed panel, the time within which
// three web process crashes are a crash loop, and how long a speech cancel run is waited for.
//
// In the script (the body of an async function, run in the page's own world):
//   report(value)   prints value as one JSON line; also callable from any frame.
//   window.webkit.messageHandlers.quelt_bench_gc.postMessage(null)
//                   collects the JavaScript heap and answers with the web processes' RSS in
//                   kB (bench/web_memory.hpp).
// When the script's promise settles, its value (if not undefined) is reported as
// {"result": value} (the value as JSON.stringify gives it) or {"error": text}, and the window
// is closed like a user would close it, unless --keep-open is given.
#include "bench_commands.hpp"
#include "glibutil/gobj.hpp"
#include "host/gtk/hooks.hpp"
#include "src/main/launch.hpp"
#include "src/main/shell.hpp"
#include "web_memory.hpp"

#include <nlohmann/json.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace quelt;
using namespace quelt::host;

namespace {

struct Options {
  std::string pages, url, script_file, cert, key, log, navigation_origins;
  bool every_load = false;
  bool keep_open = false;
  bool require_sandbox = false;
  std::string nvidia_version = "/proc/driver/nvidia/version";
  int timeout = 60;
  unsigned web_memory_limit = 0;  // MiB; 0: the shell's own
  std::vector<std::string> direct;  // hosts reached without the page server
  desktop::RecoveryLimits recovery_limits;
  std::chrono::milliseconds cancel_limit = speech::cancel_time_limit;
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The script as the body of the function the engine runs: the script's value comes back as
// its JSON text, made in the page. The engine's own way of passing a value back serializes it
// for another process and fails ("Unsupported result type") on whatever has no such form, a
// DOM node, a function or an object holding a promise among them, which for a value that
// differs from run to run makes a test fail now and then. A value without a JSON form is an
// error of its own. The wrapper adds no line, so the script's line numbers stay.
std::string script_body(const std::string& script) {
  return "const value = await (async () => {" + script +
         "\n})();\n"
         "if (value === undefined) return undefined;\n"
         "const json = JSON.stringify(value);\n"
         "if (json === undefined) throw new TypeError('the script returned a value with no JSON form: ' + typeof value);\n"
         "return json;\n";
}

void print_line(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class TestHooks : public Hooks {
 public:
  explicit TestHooks(Options o) : opts_(std::move(o)) {}

  bool start_server() {
    std::string server = std::string(QUELT_E2E_DIR) + "/pageserver.py";
    std::vector<const char*> argv = {"python3", server.c_str(), "--root", opts_.pages.c_str(), "--cert",
                                     opts_.cert.c_str(), "--key", opts_.key.c_str()};
    if (!opts_.log.empty()) {
      argv.push_back("--log");
      argv.push_back(opts_.log.c_str());
    }
    argv.push_back(nullptr);
    GErrorSlot err;
    server_.reset(g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                    err.out()));
    if (!server_) {
      std::fprintf(stderr, "quelt-testhost: cannot start the page server: %s\n", err.message().c_str());
      return false;
    }
    GObjectPtr<GDataInputStream> out(g_data_input_stream_new(g_subprocess_get_stdout_pipe(server_.get())));
    gsize len = 0;
    GCharPtr line(g_data_input_stream_read_line(out.get(), &len, nullptr, nullptr));
    if (!line || std::strncmp(line.get(), "READY ", 6) != 0) {
      std::fprintf(stderr, "quelt-testhost: the page server did not start\n");
      return false;
    }
    port_ = std::atoi(line.get() + 6);
    return true;
  }

  unsigned web_memory_limit_mib(unsigned chosen) override {
    return opts_.web_memory_limit != 0 ? opts_.web_memory_limit : chosen;
  }

  void configure_context(WebKitWebContext* context, WebKitWebsiteDataManager* data) override {
    bench_memory::load_extension(context);
    std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
    std::vector<const char*> ignore;
    for (const std::string& host : opts_.direct) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy.c_str(), opts_.direct.empty() ? nullptr : ignore.data());
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);

    GErrorSlot err;
    GObjectPtr<GTlsCertificate> cert(g_tls_certificate_new_from_file(opts_.cert.c_str(), err.out()));
    if (!cert) {
      std::fprintf(stderr, "quelt-testhost: cannot read the certificate: %s\n", err.message().c_str());
      return;
    }
    GPtrArray* names = nullptr;
    g_object_get(cert.get(), "dns-names", &names, nullptr);
    for (guint i = 0; names != nullptr && i < names->len; ++i) {
      auto* b = static_cast<GBytes*>(g_ptr_array_index(names, i));
      gsize n = 0;
      const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
      std::string host(d, n);
      webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
    }
    if (names != nullptr) g_ptr_array_unref(names);
    webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), "127.0.0.1");
  }

  void web_view_created(const std::string& label, WebKitWebView* view, WebKitUserContentManager* content) override {
    if (label != "main") return;
    view_ = view;
    // Pretend cameras and microphones, so capture requests reach the permission policy.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    window_ = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    webkit_user_content_manager_register_script_message_handler(content, "quelt_test_report");
    g_signal_connect(content, "script-message-received::quelt_test_report", G_CALLBACK(on_report), this);
    const char* report =
        "window.report = (v) => window.webkit.messageHandlers.quelt_test_report.postMessage(JSON.stringify(v === undefined ? null : v));";
    WebKitUserScript* s = webkit_user_script_new(report, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
    bench_memory::add_gc_handler(content, view, nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    // After the shell's own handler: the menu as the user would see it.
    g_signal_connect_after(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_timeout_add_seconds(opts_.timeout, on_timeout, this);
  }

 private:
  static void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    print_line(take_string(jsc_value_to_string(v)));
  }

  // Reports the context menu about to be shown, as the nicks of its items' stock actions
  // ("custom" for the shell's own items, "-" for a separator), and what was under the pointer.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) {
    nlohmann::json items = nlohmann::json::array();
    GEnumClass* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (webkit_context_menu_item_is_separator(item)) {
        items.push_back("-");
        continue;
      }
      GEnumValue* v = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
      items.push_back(v != nullptr ? v->value_nick : "?");
    }
    g_type_class_unref(actions);
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    const char* image = webkit_hit_test_result_get_image_uri(hit);
    print_line(nlohmann::json{{"context_menu", items}, {"link", link ? link : ""}, {"image", image ? image : ""}}.dump());
    return FALSE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    print_line(nlohmann::json{{"load_failed", uri ? uri : ""}, {"message", error ? error->message : ""}}.dump());
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<TestHooks*>(data);
    // A load that failed before it committed ends too, with no page to run the script in.
    if (event == WEBKIT_LOAD_STARTED) self->committed_ = false;
    if (event == WEBKIT_LOAD_COMMITTED) self->committed_ = true;
    if (event != WEBKIT_LOAD_FINISHED || !self->committed_) return;
    if (self->ran_ && !self->opts_.every_load) return;
    self->ran_ = true;
    if (self->opts_.script_file.empty()) return;
    std::string body = script_body(read_file(self->opts_.script_file));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, self->opts_.script_file.c_str(), nullptr, on_script_done,
                                                   self);
  }

  static void on_script_done(GObject* source, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<TestHooks*>(data);
    GErrorSlot err;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, err.out()));
    if (!value) {
      // A navigation away from the page ends its script; with --every-load the next
      // document runs it again.
      std::string m = err.message();
      if (self->opts_.every_load && (m.find("navigat") != std::string::npos || m.find("no longer reachable") != std::string::npos)) return;
      print_line(nlohmann::json{{"error", err.message()}}.dump());
    } else if (jsc_value_is_string(value.get())) {
      GCharPtr json(jsc_value_to_string(value.get()));
      print_line(std::string("{\"result\":") + json.get() + "}");
    }
    if (!self->opts_.keep_open && self->window_ != nullptr) gtk_window_close(self->window_);
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<TestHooks*>(data);
    print_line("{\"timeout\":true}");
    std::fflush(nullptr);
    ::_exit(124);
    (void)self;
    return G_SOURCE_REMOVE;
  }

  Options opts_;
  GObjectPtr<GSubprocess> server_;
  int port_ = 0;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool ran_ = false;
  bool committed_ = false;
};

// The key line of a minisign public key file: the first line that is not a comment.
std::string read_public_key_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) return line;
  }
  return "";
}

int usage() {
  std::fprintf(stderr,
               "usage: quelt-testhost --pages DIR --url URL [--script FILE] [--every-load] [--keep-open]\n"
               "                      [--timeout SECONDS] [--cert CERT --key KEY] [--log FILE] [--direct HOST]...\n"
               "                      [--navigation-origins PATTERNS]\n"
               "                      [--require-sandbox] [--web-memory-limit MIB] [--nvidia-version FILE]\n"
               "                      [--first-response-limit SECONDS] [--retry-start SECONDS]\n"
               "                      [--crash-window SECONDS] [--cancel-limit MILLISECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool has_url = false;
  o.cert = QUELT_E2E_CERT;
  o.key = QUELT_E2E_KEY;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--pages") o.pages = next();
    else if (a == "--url") o.url = next(), has_url = true;
    else if (a == "--script") o.script_file = next();
    else if (a == "--every-load") o.every_load = true;
    else if (a == "--keep-open") o.keep_open = true;
    else if (a == "--timeout") o.timeout = std::atoi(next().c_str());
    else if (a == "--cert") o.cert = next();
    else if (a == "--key") o.key = next();
    else if (a == "--log") o.log = next();
    else if (a == "--direct") o.direct.push_back(next());
    else if (a == "--navigation-origins") o.navigation_origins = next();
    else if (a == "--require-sandbox") o.require_sandbox = true;
    else if (a == "--first-response-limit") o.recovery_limits.first_response = std::chrono::seconds(std::atoi(next().c_str()));
    else if (a == "--retry-start") o.recovery_limits.first_retry = std::chrono::seconds(std::atoi(next().c_str()));
    else if (a == "--crash-window") o.recovery_limits.crash_window = std::chrono::seconds(std::atoi(next().c_str()));
    else if (a == "--cancel-limit") o.cancel_limit = std::chrono::milliseconds(std::atoi(next().c_str()));
    else if (a == "--web-memory-limit") o.web_memory_limit = static_cast<unsigned>(std::atoi(next().c_str()));
    else if (a == "--nvidia-version") o.nvidia_version = next();
    else return usage();
  }
  if (o.pages.empty() || !has_url) return usage();

  std::string update_key = read_public_key_line(QUELT_E2E_UPDATE_PUB);
  if (update_key.empty()) {
    std::fprintf(stderr, "quelt-testhost: cannot read the update signing key %s\n", QUELT_E2E_UPDATE_PUB);
    return 3;
  }

  TestHooks hooks(o);
  if (!hooks.start_server()) return 3;

  // As the shipped program does before it starts; a test may name a driver's version file.
  shell::prepare_engine_environment(o.nvidia_version);
  shell::ShellOptions options;
  options.settings = config::build_settings();
  options.settings.panel_url = o.url;
  options.settings.navigation_origins = o.navigation_origins;
  if (o.require_sandbox) options.settings.require_sandbox = true;
  options.hooks = &hooks;
  add_bench_commands(options.extra_commands.emplace_back());
  options.update_public_key = update_key;
  // The translations of this build, under the locale the test gives the environment.
  options.locale_dir = QUELT_BUILD_LOCALE_DIR;
  options.recovery_limits = o.recovery_limits;
  options.speech_cancel_limit = o.cancel_limit;
  return shell::run(options);
}
