#include "config/config.hpp"

#include "config/assets.hpp"

namespace quelt::config {

const AppConfig& app_config() {
  static const AppConfig config{
      Identity{"Quelt-plotmark", "1.0.0", "io.quelt.desktop.plotmark"},
      PackageInfo{"Quelt-plotmark", SemVer{1, 0, 0, {}, {}}, "Quelt", "Quelt desktop standalone \u2014 plotmark",
                  "quelt_plotmark"},
      Switches{},
      Icon{32, 32, default_icon_rgba()},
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
