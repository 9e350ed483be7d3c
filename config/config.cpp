#include "config/config.hpp"

#include "config/assets.hpp"

namespace quelt::config {

const AppConfig& app_config() {
  static const Icon window_icons[] = {
      {16, 16, window_icon_16_rgba()}, {32, 32, window_icon_32_rgba()},   {48, 48, window_icon_48_rgba()},
      {64, 64, window_icon_64_rgba()}, {128, 128, window_icon_128_rgba()},
  };
  static const AppConfig config{
      Identity{"Quelt-plotmark", "1.0.0", "io.quelt.desktop.plotmark"},
      PackageInfo{"Quelt-plotmark", SemVer{1, 0, 0, {}, {}}, "Quelt", "Quelt desktop standalone \u2014 plotmark",
                  "quelt_plotmark"},
      Switches{},
      window_icons,
  };
  return config;
}

std::optional<std::string_view> find_asset(std::string_view path) {
  for (const Asset& a : asset_table()) {
    if (a.path == path) return a.bytes;
  }
  return std::nullopt;
}

}  // namespace quelt::config
