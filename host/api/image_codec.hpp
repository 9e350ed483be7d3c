#pragma once
// Decoding encoded images (PNG, JPEG and the other formats gdk-pixbuf reads) into RGBA.

#include "host/api/image.hpp"

#include <span>
#include <string>
#include <variant>

namespace quelt::host {

std::variant<Image, std::string> decode_image(std::span<const std::uint8_t> bytes);
std::variant<Image, std::string> decode_image_file(const std::string& path);

// Writes the image as a PNG file. Returns an error text on failure.
std::optional<std::string> write_png(const Image& image, const std::string& path);

}  // namespace quelt::host
