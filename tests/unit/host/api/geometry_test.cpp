#include "host/api/geometry.hpp"

#include <gtest/gtest.h>

using namespace quelt;
using namespace quelt::geometry;

namespace {

TEST(Geometry, LogicalToPhysical) {
  EXPECT_EQ(position_json(to_physical(10, -20, 1)), (Json{{"x", 10}, {"y", -20}}));
  EXPECT_EQ(position_json(to_physical(10, -20, 2)), (Json{{"x", 20}, {"y", -40}}));
  EXPECT_EQ(position_json(to_physical(3, 5, 1.5)), (Json{{"x", 5}, {"y", 8}}));  // rounded, half away from zero
  EXPECT_EQ(size_json(to_physical_size(640, 480, 2)), (Json{{"width", 1280}, {"height", 960}}));
  EXPECT_EQ(size_json(to_physical_size(-5, 0, 2)), (Json{{"width", 0}, {"height", 0}}));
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
  EXPECT_EQ(monitor_at(monitors, {6399, 1439}), 1u);
  EXPECT_EQ(monitor_at(monitors, {1920, 100}), std::nullopt);  // the gap between them
  EXPECT_EQ(monitor_at(monitors, {6400, 0}), std::nullopt);
  EXPECT_EQ(monitor_at(monitors, {-1, 0}), std::nullopt);
}

}  // namespace
