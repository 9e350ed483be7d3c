// Build tool: decodes a PNG with gdk-pixbuf and writes a C++ source holding its pixels as
// straight RGBA bytes, row by row without padding.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: png_to_rgba INPUT.png OUTPUT.cpp SYMBOL\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(argv[1], &error);
  if (pb == nullptr) {
    std::fprintf(stderr, "png_to_rgba: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  g_object_unref(pb);
  const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::ofstream out(argv[2]);
  out << "// Generated from " << argv[1] << "; do not edit.\n#include <cstdint>\n#include <span>\n"
      << "namespace quelt::config {\nnamespace {\nconst std::uint8_t data[] = {";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x) out << static_cast<int>(px[y * stride + x]) << ',';
  out << "};\n}  // namespace\nstd::span<const std::uint8_t> " << argv[3] << "() { return data; }\n}\n";
  g_object_unref(rgba);
  return out.good() ? 0 : 1;
}
