/*
 * Registers a value of one type, then checks that a second registration is refused and leaves the
 * first value and its address as they were.
 */
#include "call/state.hpp"

#include <gtest/gtest.h>

namespace quelt {
namespace {

struct Slot {
  int value = 0;
};

TEST(StateRegistry, OneValuePerTypeAndTheFirstRegistrationStays) {
  StateRegistry s;
  EXPECT_EQ(s.get<Slot>(), nullptr);
  EXPECT_TRUE(s.manage<Slot>(Slot{1}));
  Slot* first = s.get<Slot>();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(s.manage<Slot>(Slot{2}));
  EXPECT_EQ(s.get<Slot>(), first);
  EXPECT_EQ(s.get<Slot>()->value, 1);
  EXPECT_EQ(s.get<int>(), nullptr);
}

}  // namespace
}  // namespace quelt
