#pragma once
// Tables generated at build time: the application's own pages and the decoded window icon.

#include <cstdint>
#include <span>
#include <string_view>

namespace quelt::config {

struct Asset {
  std::string_view path;  // with its leading "/"
  std::string_view bytes;
};

std::span<const Asset> asset_table();
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace quelt::config
