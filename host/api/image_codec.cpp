/*
 * Converts between encoded pictures and packed RGBA through gdk-pixbuf. Both decoders end in
 * from_pixbuf, which copies the pixels out, so the resulting Image does not depend on the pixbuf
 * or its loader. Library failures come back as error text.
 */
#include "host/api/image_codec.hpp"

#include "glibutil/gobj.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace quelt::host {

namespace {

Result<Image> from_pixbuf(GdkPixbuf* source) {
  // Either branch yields a reference this function owns. FALSE means no colour is treated as
  // transparent, so a picture without alpha becomes fully opaque.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                                                  : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return Result<Image>::error("unsupported image format");
  }
  const int w = gdk_pixbuf_get_width(pixbuf.get());
  const int h = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    // Source rows may be padded up to the rowstride, so they are copied one at a time. At width 5,
    // output row 2 starts at byte 40 but source row 2 at 2 * stride.
    std::memcpy(rgba.data() + static_cast<std::size_t>(y) * w * 4, pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(w) * 4);
  }
  return image_from_rgba(std::move(rgba), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GErrorSlot err;
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), err.out())) {
    // The loader has to be closed before its last reference goes, even after a failed write. The
    // write error is already held, so a second one is ignored.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return Result<Image>::error("invalid image: " + err.message());
  }
  GErrorSlot close_err;
  // Closing marks the end of the data, so a truncated picture may be reported only here.
  if (!gdk_pixbuf_loader_close(loader.get(), close_err.out())) {
    return Result<Image>::error("invalid image: " + close_err.message());
  }
  // The loader owns this pixbuf, so it is not released here and the loader must outlive the copy.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return Result<Image>::error("invalid image: no image data");
  return from_pixbuf(pixbuf);
}

Result<Image> decode_image_file(const std::string& path) {
  GErrorSlot err;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(path.c_str(), err.out()));
  if (!pixbuf) return Result<Image>::error("cannot read image `" + path + "`: " + err.message());
  return from_pixbuf(pixbuf.get());
}

Result<void> write_png(const Image& image, const std::string& path) {
  // g_bytes_new copies the pixels, so the pixbuf does not point into the image.
  GBytesPtr bytes(g_bytes_new(image.rgba().data(), image.rgba().size()));
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(image.width()),
                                                         static_cast<int>(image.height()),
                                                         static_cast<int>(image.width() * 4)));
  GErrorSlot err;
  if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", err.out(), nullptr)) return Result<void>::error(err.message());
  return Result<void>::ok();
}

}  // namespace quelt::host
