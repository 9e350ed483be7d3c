// Preloaded (LD_PRELOAD) into a program the benchmark starts as it is, with no test host: it
// writes lines "WHAT NS" (NS the monotonic clock in nanoseconds) to the descriptor named by
// QUELT_BENCH_LOAD_FD: "toolkit" and "toolkit_ready" around the program's first gtk_init_check,
// "uri" when it first loads a URL into a web view, "loop" when its main loop first runs, and
// "load" when that view's first load finishes (the engine reports that after the document's
// load event); then it closes the descriptor. The program itself is left as it is; the
// engine's own processes do not inherit the probe.
//
// With QUELT_BENCH_CERT (a PEM file), the web context of that first load trusts that
// certificate for every name it carries, as the test host's does; with QUELT_BENCH_REDIRECT ("HOST PORT")
// as well, the engine's processes get bench/net_redirect.cpp preloaded in place of the probe,
// which sends HOST's HTTPS connections to PORT: so the delayed-network rows reach the bench's
// server through its delaying forwarder, with the program's network set-up otherwise its own.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

int probe_fd = -1;
// A plain pointer: the constructor below may run before the dynamic initialisers of this file.
char* cert_file = nullptr;

using Init = gboolean (*)(int*, char***);
using LoadUri = void (*)(WebKitWebView*, const gchar*);
using Main = void (*)();
// Looked up before main, while the program has one thread: a lookup later could wait for
// the loader's lock behind another thread's dlopen, which the program itself never does.
Init real_init = nullptr;
LoadUri real_load_uri = nullptr;
Main real_main = nullptr;

__attribute__((constructor)) void start() {
  real_init = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "gtk_init_check"));
  real_load_uri = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  real_main = reinterpret_cast<Main>(dlsym(RTLD_NEXT, "gtk_main"));
  if (const char* fd = std::getenv("QUELT_BENCH_LOAD_FD")) probe_fd = std::atoi(fd);
  if (const char* c = std::getenv("QUELT_BENCH_CERT")) cert_file = strdup(c);
  unsetenv("QUELT_BENCH_CERT");
  const char* redirect = std::getenv("QUELT_BENCH_REDIRECT_LIB");
  if (std::getenv("QUELT_BENCH_REDIRECT") != nullptr && redirect != nullptr) setenv("LD_PRELOAD", redirect, 1);
  else unsetenv("LD_PRELOAD");
}

void note(const char* what) {
  if (probe_fd < 0) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[64];
  int n = std::snprintf(line, sizeof line, "%s %lld\n", what,
                        static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  if (::write(probe_fd, line, static_cast<size_t>(n)) != n) std::perror("load probe");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || probe_fd < 0) return;
  note("load");
  ::close(probe_fd);
  probe_fd = -1;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

void trust_certificate(WebKitWebContext* context) {
  GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file, nullptr);
  if (cert == nullptr) {
    std::fprintf(stderr, "load probe: cannot read %s\n", cert_file);
    return;
  }
  GPtrArray* names = nullptr;
  g_object_get(cert, "dns-names", &names, nullptr);
  for (guint i = 0; names != nullptr && i < names->len; ++i) {
    gsize n = 0;
    auto* d = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &n));
    webkit_web_context_allow_tls_certificate_for_host(context, cert, std::string(d, n).c_str());
  }
  if (names != nullptr) g_ptr_array_unref(names);
  g_object_unref(cert);
}

}  // namespace

extern "C" gboolean gtk_init_check(int* argc, char*** argv) {
  note("toolkit");
  gboolean ok = real_init(argc, argv);
  note("toolkit_ready");
  return ok;
}

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static bool watching = false;
  if (!watching) {
    watching = true;
    note("uri");
    if (cert_file != nullptr) trust_certificate(webkit_web_view_get_context(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  real_load_uri(view, uri);
}

extern "C" void gtk_main() {
  static bool first = true;
  if (first) {
    first = false;
    note("loop");
  }
  real_main();
}
