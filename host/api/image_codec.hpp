#pragma once
// Decoding encoded images (PNG, JPEG and the other formats gdk-pixbuf reads) into RGBA.

#include "host/api/image.hpp"

#include <span>
#include <string>

namespace quelt::host {

Result<Image> decode_image(std::span<const std::uint8_t> bytes);
Result<Image> decode_image_file(const std::string& path);

// Writes the image as a PNG file.
Result<void> write_png(const Image& image, const std::string& path);

}  // namespace quelt::host
