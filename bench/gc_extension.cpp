// A web process extension for the memory benchmark only: the benchmark loads it into the web
// processes of the floor and the test host (QUELT_BENCH_WEB_EXTENSIONS), never into the
// shipped program. A page message "quelt-bench-gc" collects the whole JavaScript heap of the
// web process at once and is then answered, so the resident set read after the answer is
// that of a collected heap.
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Exported by the engine's JavaScript library, declared only in its private headers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "quelt-bench-gc") != 0) return FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context != nullptr) JSSynchronousGarbageCollectForDebugging(context);
  webkit_user_message_send_reply(message, webkit_user_message_new("quelt-bench-gc", nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
