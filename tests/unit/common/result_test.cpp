#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quelt {
namespace {

// A text value and an error text are the same type: which one a result holds must still be
// known from how it was made.
TEST(Result, TellsAValueFromAnErrorOfTheSameType) {
  auto good = Result<std::string>::ok("a path");
  auto bad = Result<std::string>::error("a path");
  ASSERT_TRUE(good.is_ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(good.value(), "a path");
  ASSERT_FALSE(bad.is_ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), "a path");

  EXPECT_TRUE(Result<void>::ok().is_ok());
  auto failed = Result<void>::error("no such thing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such thing");
}

TEST(Result, MovesAValueThatCannotBeCopiedOut) {
  auto r = Result<std::unique_ptr<int>>::ok(std::make_unique<int>(7));
  std::unique_ptr<int> p = std::move(r).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 7);
}

}  // namespace
}  // namespace quelt
