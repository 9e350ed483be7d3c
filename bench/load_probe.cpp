// Preloaded (LD_PRELOAD) into a program the benchmark starts as it is, with no test host: the
// first web view the program loads a URL into is watched, and when its first load finishes
// (the engine reports that after the document's load event) the monotonic clock in
// nanoseconds is written as one line to the descriptor named by QUELT_BENCH_LOAD_FD. The
// program itself is left as it is; the engine's own processes do not inherit the probe.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

int probe_fd = -1;

__attribute__((constructor)) void start() {
  if (const char* fd = std::getenv("QUELT_BENCH_LOAD_FD")) probe_fd = std::atoi(fd);
  unsetenv("LD_PRELOAD");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || probe_fd < 0) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[64];
  int n = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  if (::write(probe_fd, line, static_cast<size_t>(n)) != n) std::perror("load probe");
  ::close(probe_fd);
  probe_fd = -1;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool watching = false;
  if (!watching) {
    watching = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  real(view, uri);
}
