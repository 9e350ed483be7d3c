/*
 * Checks the steps between zoom levels and the file that keeps the level between runs. Stepping
 * works on plain numbers; the file test writes a level, reads it back, then puts unusable texts at
 * the same path.
 */
#include "host/desktop/zoom.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quelt::desktop {
namespace {

TEST(Zoom, StepsLikeABrowserBetweenHalfAndThreeTimes) {
  EXPECT_DOUBLE_EQ(zoom_in(1.0), 1.1);
  EXPECT_DOUBLE_EQ(zoom_out(1.0), 0.9);
  EXPECT_DOUBLE_EQ(zoom_in(1.25), 1.5);
  EXPECT_DOUBLE_EQ(zoom_out(0.67), 0.5);
  EXPECT_DOUBLE_EQ(zoom_in(3.0), 3.0);   // at the top it stays
  EXPECT_DOUBLE_EQ(zoom_out(0.5), 0.5);  // at the bottom too
  EXPECT_DOUBLE_EQ(zoom_in(1.3), 1.5);   // between steps: the next one in that direction
  EXPECT_DOUBLE_EQ(zoom_out(1.3), 1.25);
  double level = 1.0;
  int steps = 0;
  while (level < 3.0 && steps < 100) level = zoom_in(level), ++steps;
  // The bound of 100 ends the loop if a step ever stops moving.
  EXPECT_EQ(steps, 7);
  while (level > 0.5 && steps < 100) level = zoom_out(level), ++steps;
  // The count runs on: seven steps lead back to 1.0 and five more down to 0.5.
  EXPECT_EQ(steps, 7 + 12);
}

TEST(Zoom, SavedLevelSurvivesAndBadFilesAreIgnored) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "quelt-zoom" / "data";
  std::filesystem::remove_all(dir.parent_path());
  const std::string path = (dir / "zoom").string();
  EXPECT_FALSE(read_zoom(path).has_value());
  ASSERT_TRUE(write_zoom(path, 1.25));  // makes the folder
  // The comparison is exact, so the saved text must lead back to the same double.
  EXPECT_EQ(read_zoom(path), 1.25);
  ASSERT_TRUE(write_zoom(path, 0.67));
  EXPECT_EQ(read_zoom(path), 0.67);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
  // Some of these are numbers but not levels: 0.1, 9 and -1 lie out of range, and nan and inf
  // parse as floating point.
  for (const char* bad : {"", "abc", "1.5x", "nan", "inf", "0.1", "9", "-1"}) {
    std::ofstream(path, std::ios::trunc) << bad << "\n";
    EXPECT_FALSE(read_zoom(path).has_value()) << bad;
  }
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace quelt::desktop
