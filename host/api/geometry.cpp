/*
 * Scales logical coordinates to physical pixels and builds JSON from the results. The monitor JSON
 * and the hit test share the same two conversions, so a point is tested against the very rectangle
 * the page is told about.
 */
#include "host/api/geometry.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quelt::geometry {

PhysicalPoint to_physical(int x, int y, double scale) {
  return {static_cast<std::int64_t>(std::llround(x * scale)), static_cast<std::int64_t>(std::llround(y * scale))};
}

PhysicalSize to_physical_size(int width, int height, double scale) {
  // A zero or negative length becomes 0 before the cast, because a negative value made unsigned
  // would be huge. A length of 801 at scale 1.25 is 1001.25 and gives 1001.
  auto px = [scale](int v) { return v <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(std::llround(v * scale)); };
  return {px(width), px(height)};
}

int pixel_coordinate(double v) {
  // Clamping lets NaN through, and converting NaN to int is undefined.
  if (std::isnan(v)) return 0;
  // Both bounds are exact in a double, so the clamped value always fits.
  return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

Json position_json(PhysicalPoint p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json monitor_json(const Monitor& m) {
  const Rect& g = m.geometry;
  const Rect& w = m.work_area;
  return Json{
      {"name", m.name},
      {"position", position_json(to_physical(g.x, g.y, m.scale))},
      {"size", size_json(to_physical_size(g.width, g.height, m.scale))},
      {"workArea",
       {{"position", position_json(to_physical(w.x, w.y, m.scale))},
        {"size", size_json(to_physical_size(w.width, w.height, m.scale))}}},
      {"scaleFactor", m.scale},
  };
}

std::optional<std::size_t> monitor_at(const std::vector<Monitor>& monitors, PhysicalPoint p) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    PhysicalPoint origin = to_physical(m.geometry.x, m.geometry.y, m.scale);
    PhysicalSize size = to_physical_size(m.geometry.width, m.geometry.height, m.scale);
    // Right and bottom edges are exclusive: a monitor 1920 wide at x 0 holds 1919 but not 1920.
    // The sizes are cast to signed so that adding them to a negative origin does not wrap.
    if (p.x >= origin.x && p.y >= origin.y && p.x < origin.x + static_cast<std::int64_t>(size.width) &&
        p.y < origin.y + static_cast<std::int64_t>(size.height)) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace quelt::geometry
