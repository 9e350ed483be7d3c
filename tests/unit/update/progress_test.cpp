/*
 * Checks the percentage arithmetic and the exact JSON text of the progress event.
 */
#include "update/progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quelt::update {
namespace {

// 1 of 8 is 12.5 and gives 13, 9 of 8 is capped at 100, and a total of 0 gives -1.
TEST(Progress, PercentRoundsHalvesAwayAndCaps) {
  // A received count this large times 100 does not fit in 64 bits.
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  } cases[] = {
      {1, 8, 13},  {8, 8, 100}, {9, 8, 100}, {0, 8, 0},     {0, 0, -1},  {5, 0, -1},
      {1, 200, 1},  // 0.5 rounds up
      {1, 201, 0},  {199, 200, 100}, {max, 1, 100}, {1, max, 0}, {max, max, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST(Progress, PayloadIsCompactInMemberOrder) {
  EXPECT_EQ(progress_payload(1, 8), R"({"received":1,"total":8,"percent":13})");
  EXPECT_EQ(progress_payload(0, 0), R"({"received":0,"total":0,"percent":-1})");
  // The counts must appear as full integers; a double cannot hold this value exactly.
  EXPECT_EQ(progress_payload(18446744073709551615u, 18446744073709551615u),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

}  // namespace
}  // namespace quelt::update
