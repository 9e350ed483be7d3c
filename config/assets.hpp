#pragma once
// Tables generated at build time: the application's own pages and the decoded window icons.

#include <cstdint>
#include <span>
#include <string_view>

namespace quelt::config {

struct Asset {
  std::string_view path;  // with its leading "/"
  std::string_view bytes;
};

std::span<const Asset> asset_table();
// The window icon's pixels at each size, straight RGBA rows.
std::span<const std::uint8_t> window_icon_16_rgba();
std::span<const std::uint8_t> window_icon_32_rgba();
std::span<const std::uint8_t> window_icon_48_rgba();
std::span<const std::uint8_t> window_icon_64_rgba();
std::span<const std::uint8_t> window_icon_128_rgba();

}  // namespace quelt::config
