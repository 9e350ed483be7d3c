#pragma once
// Images of the page API: straight (non-premultiplied) 8-bit RGBA pixels, row after row
// without padding, held in the resource table.

#include "call/args.hpp"
#include "call/result.hpp"
#include "host/api/resources.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quelt {

class Image : public Resource {
 public:
  Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> rgba_;
};

// An image from RGBA bytes that must be exactly width * height * 4 long; otherwise the
// error text says what was expected.
Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// Reads a byte buffer argument: a JSON array of integers 0..255. Throws ArgError.
std::vector<std::uint8_t> bytes_arg(const Args& a, std::string_view key);

}  // namespace quelt
