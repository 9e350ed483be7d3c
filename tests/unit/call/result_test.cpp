/*
 * Checks that a command result made without a value holds JSON null, and that a given value or
 * error text comes back unchanged.
 */
#include "call/result.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(CommandResult, SucceedsWithNullUnlessGivenAValue) {
  EXPECT_EQ(CommandResult::ok().value(), nullptr);
  EXPECT_EQ(CommandResult::ok({{"id", 3}}).value(), (Json{{"id", 3}}));
  EXPECT_EQ(CommandResult::error("bad base64").error(), "bad base64");
}

}  // namespace
}  // namespace quelt
