/*
 * Checks how logical coordinates become physical pixels and how a physical point finds its
 * monitor. Positions and sizes are compared through their JSON forms, so the key names the page
 * reads are fixed together with the numbers. Lookup works on monitors that are described logically
 * but matched physically, which is why neighbours with different scale factors can leave a gap
 * between them.
 */
#include "host/api/geometry.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using namespace quelt;
using namespace quelt::geometry;

namespace {

TEST(Geometry, LogicalToPhysical) {
  EXPECT_EQ(position_json(to_physical(10, -20, 1)), (Json{{"x", 10}, {"y", -20}}));
  EXPECT_EQ(position_json(to_physical(10, -20, 2)), (Json{{"x", 20}, {"y", -40}}));
  // The products are 4.5 and 7.5. Rounding half to even would also give 8 for the second but 4 for
  // the first, so the x value tells the two rules apart.
  EXPECT_EQ(position_json(to_physical(3, 5, 1.5)), (Json{{"x", 5}, {"y", 8}}));  // rounded, half away from zero
  EXPECT_EQ(size_json(to_physical_size(640, 480, 2)), (Json{{"width", 1280}, {"height", 960}}));
  // Sizes stop at zero, while the positions above keep their sign.
  EXPECT_EQ(size_json(to_physical_size(-5, 0, 2)), (Json{{"width", 0}, {"height", 0}}));
}

TEST(Geometry, PageCoordinatesConvertWithoutOverflow) {
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction is cut toward zero, so -12.9 gives -12 and not -13. Values beyond the int range
  // stop at its ends and NaN becomes 0; a bare cast of those would be undefined behaviour in C++.
  const std::pair<double, int> cases[] = {
      {0, 0},          {12.9, 12},      {-12.9, -12},     {-0.5, 0},
      {2147483647.0, INT_MAX},          {2147483647.9, INT_MAX},          {2147483648.0, INT_MAX},
      {-2147483648.0, INT_MIN},         {-2147483649.0, INT_MIN},         {1e300, INT_MAX},
      {-1e300, INT_MIN}, {inf, INT_MAX}, {-inf, INT_MIN}, {std::nan(""), 0},
      {std::numeric_limits<double>::denorm_min(), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(pixel_coordinate(in), out) << in;
}

TEST(Geometry, MonitorsInPhysicalPixels) {
  Monitor hidpi{"DP-1", {1920, 0, 1280, 720}, {1920, 32, 1280, 688}, 2};
  EXPECT_EQ(monitor_json(hidpi), (Json{{"name", "DP-1"},
                                       {"position", {{"x", 3840}, {"y", 0}}},
                                       {"size", {{"width", 2560}, {"height", 1440}}},
                                       {"workArea",
                                        {{"position", {{"x", 3840}, {"y", 64}}},
                                         {"size", {{"width", 2560}, {"height", 1376}}}}},
                                       {"scaleFactor", 2.0}}));

  std::vector<Monitor> monitors = {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}, hidpi};
  EXPECT_EQ(monitor_at(monitors, {0, 0}), 0u);
  EXPECT_EQ(monitor_at(monitors, {1919, 1079}), 0u);
  EXPECT_EQ(monitor_at(monitors, {3840, 0}), 1u);      // the scaled monitor starts at its physical origin
  // The last pixel inside: 3840 + 2560 = 6400 and 0 + 1440 = 1440, with the far edges excluded.
  EXPECT_EQ(monitor_at(monitors, {6399, 1439}), 1u);
  EXPECT_EQ(monitor_at(monitors, {1920, 100}), std::nullopt);  // the gap between them
  EXPECT_EQ(monitor_at(monitors, {6400, 0}), std::nullopt);
  EXPECT_EQ(monitor_at(monitors, {-1, 0}), std::nullopt);
}

}  // namespace
