#pragma once
// For the memory benchmark, shared by the floor and the test host: a script message handler
// with reply, "quelt_bench_gc", that has the web process collect its JavaScript heap (through
// bench/gc_extension.cpp), waits for it, and answers with the resident set of this program's
// web processes in kB. Header-only, so the floor stays a single file that needs none of the shell's libraries.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_memory {

// The resident set in kB, summed over every descendant of this process whose command name is
// the engine's web process.
inline long long web_process_rss_kb() {
  std::map<long, std::vector<long>> children;
  std::map<long, std::string> names;
  if (GDir* dir = g_dir_open("/proc", 0, nullptr)) {
    while (const char* entry = g_dir_read_name(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry, &end, 10);
      if (end == entry || *end != '\0') continue;
      std::ifstream stat(std::string("/proc/") + entry + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      std::size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
      names[pid] = text.substr(open + 1, close - open - 1);
      children[std::atol(text.c_str() + close + 4)].push_back(pid);
    }
    g_dir_close(dir);
  }
  long long total = 0;
  std::vector<long> todo{static_cast<long>(getpid())};
  while (!todo.empty()) {
    long pid = todo.back();
    todo.pop_back();
    for (long child : children[pid]) todo.push_back(child);
    if (names[pid].rfind("WebKitWebProces", 0) != 0) continue;  // the kernel keeps 15 characters
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) total += std::atoll(line.c_str() + 6);
    }
  }
  return total;
}

struct Waiting {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// After the collection, a short pause lets the allocator give freed pages back before the
// resident set is read; without the extension (no reply) it is read as it is. The pause is a
// second, or QUELT_BENCH_GC_PAUSE_MS (the smoke run, which checks only that figures come).
inline guint collection_pause_ms() {
  const char* ms = std::getenv("QUELT_BENCH_GC_PAUSE_MS");
  return ms != nullptr && *ms != '\0' ? static_cast<guint>(std::strtoul(ms, nullptr, 10)) : 1000;
}

inline void after_collection(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (WebKitUserMessage* m = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(m);
  }
  if (error != nullptr) {
    std::fprintf(stderr, "memory benchmark: no collection (%s)\n", error->message);
    g_error_free(error);
  }
  g_timeout_add(collection_pause_ms(), [](gpointer p) -> gboolean {
    auto* w = static_cast<Waiting*>(p);
    JSCValue* v = jsc_value_new_number(w->context, static_cast<double>(web_process_rss_kb()));
    webkit_script_message_reply_return_value(w->reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(w->reply);
    g_object_unref(w->context);
    delete w;
    return G_SOURCE_REMOVE;
  }, data);
}

inline gboolean on_gc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer view) {
  auto* w = new Waiting{webkit_script_message_reply_ref(reply),
                        static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))};
  webkit_web_view_send_message_to_page(static_cast<WebKitWebView*>(view), webkit_user_message_new("quelt-bench-gc", nullptr),
                                       nullptr, after_collection, w);
  return TRUE;
}

// Loads the collecting extension (bench/gc_extension.cpp) into the context's web processes
// when QUELT_BENCH_WEB_EXTENSIONS names its directory. Before the first web view.
inline void load_extension(WebKitWebContext* context) {
  if (const char* dir = std::getenv("QUELT_BENCH_WEB_EXTENSIONS")) {
    webkit_web_context_set_web_extensions_directory(context, dir);
  }
}

// Registers the handler in world (nullptr: the page's own world) for view's documents.
inline void add_gc_handler(WebKitUserContentManager* content, WebKitWebView* view, const char* world) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quelt_bench_gc", world);
  g_signal_connect(content, "script-message-with-reply-received::quelt_bench_gc", G_CALLBACK(on_gc), view);
}

}  // namespace bench_memory
