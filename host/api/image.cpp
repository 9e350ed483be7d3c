/*
 * Checks pixel data before it becomes an Image: one function turns a JSON array into bytes, the
 * other matches the byte count against the dimensions. The first throws on bad input, the second
 * returns the error.
 */
#include "host/api/image.hpp"

#include <nlohmann/json.hpp>

namespace quelt {

Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return Result<Image>::error("image width and height must not be zero");
  // Widening the first operand makes the whole product 64-bit; in 32 bits, 65536 x 65536 would
  // wrap to 0.
  const std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (rgba.size() != expected) {
    return Result<Image>::error("invalid rgba data: " + std::to_string(width) + "x" + std::to_string(height) +
                                " needs " + std::to_string(expected) + " bytes, got " + std::to_string(rgba.size()));
  }
  return Result<Image>::ok(Image(width, height, std::move(rgba)));
}

std::vector<std::uint8_t> bytes_arg(const Args& a, std::string_view key) {
  Json v = a.required<Json>(key);
  auto invalid = [&](const std::string& why) {
    return ArgError("invalid args `" + std::string(key) + "` for command `" + std::string(a.command()) + "`: " + why);
  };
  if (!v.is_array()) throw invalid("invalid type: " + describe_json(v) + ", expected a sequence of bytes");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const Json& b : v) {
    // Non-negative integers pass whether the JSON value is stored signed or unsigned. Here -1 and
    // 1.0 are refused, while 256 fails the range test below.
    if (!b.is_number_unsigned() && !(b.is_number_integer() && b.get<std::int64_t>() >= 0)) {
      throw invalid("invalid value: " + describe_json(b) + ", expected a byte");
    }
    std::uint64_t n = b.get<std::uint64_t>();
    if (n > 255) throw invalid("invalid value: " + describe_json(b) + ", expected a byte");
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace quelt
