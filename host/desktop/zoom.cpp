/*
 * Steps the page zoom through one ascending table and stores the level as a line of text;
 * unreadable or out-of-range text counts as no level.
 */
#include "host/desktop/zoom.hpp"

#include "host/desktop/saved_file.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>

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
  // A level is a few characters; anything much longer is not one.
  StateFile file = read_state_file(path, 64);
  if (file.kind == StateFile::Kind::missing) return std::nullopt;
  std::string_view text = file.text;
  // Drops the newline write_zoom adds, which would fail the end check below.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  double level = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  // from_chars accepts "nan", which both range comparisons would let through, hence the isfinite
  // test.
  if (file.kind == StateFile::Kind::bad || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(level) || level < kZoomMin - kSame || level > kZoomMax + kSame) {
    set_aside(path, file.kind == StateFile::Kind::bad ? file.reason : "not a zoom level");
    return std::nullopt;
  }
  return level;
}

bool write_zoom(const std::string& path, double level) {
  char buf[32];
  // Without a precision this is the shortest text that from_chars reads back as the same double.
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, level);
  if (err != std::errc()) return false;
  return save_file(path, std::string(buf, end) + "\n");
}

}  // namespace quelt::desktop
