#include "host/desktop/zoom.hpp"

#include "host/desktop/saved_file.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>

namespace quelt::desktop {

namespace {

constexpr std::array<double, 13> kSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double kSame = 1e-6;

}  // namespace

double zoom_in(double level) {
  for (double step : kSteps) {
    if (step > level + kSame) return step;
  }
  return kSteps.back();
}

double zoom_out(double level) {
  for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
    if (*it < level - kSame) return *it;
  }
  return kSteps.front();
}

std::optional<double> read_zoom(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  double level = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(level)) return std::nullopt;
  if (level < kZoomMin - kSame || level > kZoomMax + kSame) return std::nullopt;
  return level;
}

bool write_zoom(const std::string& path, double level) {
  char buf[32];
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, level);
  if (err != std::errc()) return false;
  return save_file(path, std::string(buf, end) + "\n");
}

}  // namespace quelt::desktop
