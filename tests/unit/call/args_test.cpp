/*
 * Pins which JSON numbers Args converts: an unsigned 64-bit read takes non-negative integers that
 * fit, while float and double reads take integers and fractions alike.
 */
#include "call/args.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(Args, UnsignedIntegersRefuseEverythingButPlainNonNegativeIntegers) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},  // above u64
      {"-1", false},
      {"1.0", false},
      {"1e3", false},
      {"\"5\"", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    // The parser keeps the literal's kind: 1.0 and 1e3 become floats, and so does
    // 18446744073709551616, one past the largest u64, so none counts as an unsigned integer.
    Json obj = {{"total", Json::parse(c.json)}};
    Args a("quelt_update_begin", obj);
    if (c.ok) {
      EXPECT_NO_THROW(a.optional<std::uint64_t>("total")) << c.json;
    } else {
      EXPECT_THROW(a.optional<std::uint64_t>("total"), ArgError) << c.json;
    }
  }
}

TEST(Args, NumbersAcceptIntegersAndFloats) {
  Json obj = Json::parse(R"({"i":1,"f":0.25,"n":-3})");
  Args a("tts_speak", obj);
  EXPECT_EQ(a.required<float>("i"), 1.0f);
  EXPECT_EQ(a.required<double>("f"), 0.25);
  EXPECT_EQ(a.required<double>("n"), -3.0);
}

}  // namespace
}  // namespace quelt
