#pragma once
// Conversion of window and monitor geometry from the toolkit's logical pixels to the
// physical pixels the page API reports, and the JSON shapes of positions, sizes and monitors.

#include "call/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelt::geometry {

// A rectangle in logical pixels, as the toolkit reports it.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PhysicalPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct PhysicalSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Logical to physical: multiplied by the scale factor and rounded to the nearest pixel.
PhysicalPoint to_physical(int x, int y, double scale);
PhysicalSize to_physical_size(int width, int height, double scale);

// A coordinate the page gave as a JSON number, in whole pixels: cut toward zero and held to
// the range of int, so that any double converts without overflow (1e300 is INT_MAX, -inf
// INT_MIN); NaN is 0. No screen reaches past that range, so the clamped point means the same.
int pixel_coordinate(double v);

Json position_json(PhysicalPoint p);  // {"x", "y"}
Json size_json(PhysicalSize s);       // {"width", "height"}

struct Monitor {
  std::string name;
  Rect geometry;   // logical
  Rect work_area;  // logical
  double scale = 1;
};

// {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}, physical.
Json monitor_json(const Monitor& m);

// The index of the monitor whose physical area holds the point.
std::optional<std::size_t> monitor_at(const std::vector<Monitor>& monitors, PhysicalPoint p);

}  // namespace quelt::geometry
