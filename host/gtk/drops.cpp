#include "host/gtk/drops.hpp"

#include "common/log.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/drops.hpp"
#include "host/gtk/scripts.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quelt::host {

namespace {

// The URI list of the drag over a window's web view, as the engine asked the source for it.
struct DropState : WindowPart {
  GdkDragContext* context = nullptr;  // compared only, never used: it may be gone
  std::string uri_list;
  bool handing_on = false;  // the data without folders is on its way to the engine
};

// What the engine hands the page of a dropped local file: a URI of its name alone, so that no
// text of the drop (its URI list, the markup and text the engine makes of it) holds the path.
// The page gets the files themselves from the drop script.
std::string without_folder(const char* uri_or_path) {
  GCharPtr path(g_str_has_prefix(uri_or_path, "file:") ? g_filename_from_uri(uri_or_path, nullptr, nullptr)
                                                       : g_strdup(uri_or_path));
  if (!path || !g_path_is_absolute(path.get()) || !g_file_test(path.get(), G_FILE_TEST_EXISTS)) return uri_or_path;
  GCharPtr name(g_path_get_basename(path.get()));
  GCharPtr escaped(g_uri_escape_string(name.get(), nullptr, FALSE));
  return std::string("file:///") + escaped.get();
}

// The text of a drop, line by line, with every local file's folder left out.
std::string without_folders(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(i, end - i));
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    out += line.empty() ? line : without_folder(line.c_str());
    if (cr) out += '\r';
    if (end < text.size()) out += '\n';
    i = end + 1;
  }
  return out;
}

void on_drag_data_received(DropState* s, GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint info, guint time) {
  if (s->handing_on) return;
  GdkAtom atom = gtk_selection_data_get_target(data);
  GCharPtr target(gdk_atom_name(atom));
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  if (!target || bytes == nullptr || length <= 0 || gtk_selection_data_get_format(data) != 8) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  if (std::string_view(target.get()) == "text/uri-list") {
    s->context = context;
    s->uri_list.assign(text);
  } else if (!gtk_targets_include_text(&atom, 1) && !g_str_has_prefix(target.get(), "text/")) {
    return;
  }
  // The engine's own handler runs last: it gets a copy without the folders instead (the data
  // itself belongs to the toolkit, which frees it after the signal).
  const std::string kept = without_folders(text);
  if (kept == text) return;
  CPtr<GtkSelectionData, gtk_selection_data_free> copy(gtk_selection_data_copy(data));
  gtk_selection_data_set(copy.get(), atom, 8, reinterpret_cast<const guchar*>(kept.data()), static_cast<gint>(kept.size()));
  s->handing_on = true;
  g_signal_emit_by_name(widget, "drag-data-received", context, x, y, copy.get(), info, time);
  s->handing_on = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

// The regular local files of a URI list, read; nothing when they do not all fit in one drop.
std::vector<desktop::DroppedFile> read_dropped(const std::string& uri_list) {
  std::vector<std::string> paths;
  std::vector<std::uint64_t> sizes;
  std::vector<std::int64_t> modified;  // milliseconds
  CPtr<gchar*, g_strfreev> uris(g_uri_list_extract_uris(uri_list.c_str()));
  for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    GStatBuf st;
    if (!path || g_stat(path.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    paths.emplace_back(path.get());
    sizes.push_back(static_cast<std::uint64_t>(st.st_size));
    modified.push_back(static_cast<std::int64_t>(st.st_mtime) * 1000);
  }
  std::vector<desktop::DroppedFile> files;
  if (!desktop::drop_fits(sizes)) {
    log::note("not handing " + std::to_string(paths.size()) + " dropped files to the page: more than " +
             std::to_string(desktop::kMaxDropBytes >> 20) + " MiB together");
    return files;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    gchar* raw = nullptr;
    gsize length = 0;
    GErrorSlot err;
    if (!g_file_get_contents(path.c_str(), &raw, &length, err.out())) {
      log::warning("cannot read the dropped file " + path + ": " + err.message());
      continue;
    }
    GCharPtr contents(raw);
    GCharPtr base64(g_base64_encode(reinterpret_cast<const guchar*>(contents.get()), length));
    GCharPtr name(g_path_get_basename(path.c_str()));
    GCharPtr guessed(g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(contents.get()),
                                          length < 4096 ? length : 4096, nullptr));
    GCharPtr mime(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
    std::string type = mime ? mime.get() : "";
    if (type == "application/octet-stream") type.clear();
    files.push_back({name.get(), type, modified[i], base64.get()});
  }
  return files;
}

// Runs before any handler of the drop, the engine's included, so the files reach the page
// ahead of the drop event (the engine's messages to the page keep their order).
gboolean on_any_drag_drop(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 2) return TRUE;
  GObject* widget = G_OBJECT(g_value_get_object(&params[0]));
  WindowController* window = WEBKIT_IS_WEB_VIEW(widget) ? WindowController::of(WEBKIT_WEB_VIEW(widget)) : nullptr;
  auto* s = window != nullptr ? window->part<DropState>() : nullptr;
  if (s == nullptr) return TRUE;
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&params[1]));
  std::vector<desktop::DroppedFile> files;
  if (context == s->context && !s->uri_list.empty()) files = read_dropped(s->uri_list);
  s->context = nullptr;
  s->uri_list.clear();
  // Always called, with no files too, so files of an earlier drop never reach a later one.
  const std::string script = desktop::drop_script(files);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), static_cast<gssize>(script.size()),
                                      scripts::kHostWorld, nullptr, nullptr, nullptr, nullptr);
  return TRUE;  // stay installed
}

}  // namespace

void attach_drop_files(WindowController& window) {
  WebKitWebView* view = window.view();
  static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
                                                        on_any_drag_drop, nullptr, nullptr);
  (void)hook;
  const std::string source(scripts::drop_files());
  CPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script.get());
  DropState* s = &window.add<DropState>();
  window.connect(view, "drag-data-received",
                 [s](GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                     guint time) { on_drag_data_received(s, widget, context, x, y, data, info, time); });
}

}  // namespace quelt::host
