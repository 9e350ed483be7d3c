#include "host/api/image_codec.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace quelt;
using namespace quelt::host;

namespace {

std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream f(std::string(QUELT_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

const Image& image_of(const std::variant<Image, std::string>& r) {
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::get<Image>(r);
}

TEST(ImageCodec, PngWithAlphaKeepsEveryPixel) {
  auto r = decode_image(fixture("rgba_3x2.png"));
  ASSERT_TRUE(std::holds_alternative<Image>(r));
  const Image& i = image_of(r);
  EXPECT_EQ(i.width(), 3u);
  EXPECT_EQ(i.height(), 2u);
  // Straight alpha, row by row without padding.
  const std::vector<std::uint8_t> expected = {
      255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 0, 0,  //
      0,   0, 0, 0,   0, 0,   0, 0,   0, 0, 255, 255,
  };
  EXPECT_EQ(i.rgba(), expected);
}

TEST(ImageCodec, OpaqueFormatsGetFullAlpha) {
  auto png = decode_image(fixture("rgb_2x2.png"));
  ASSERT_TRUE(std::holds_alternative<Image>(png));
  EXPECT_EQ(image_of(png).rgba(), (std::vector<std::uint8_t>{16, 32, 48, 255, 16, 32, 48, 255, 16, 32, 48, 255, 16, 32,
                                                             48, 255}));

  auto jpeg = decode_image_file(std::string(QUELT_FIXTURES) + "/photo_4x4.jpg");
  ASSERT_TRUE(std::holds_alternative<Image>(jpeg));
  const Image& j = image_of(jpeg);
  ASSERT_EQ(j.rgba().size(), 4u * 4 * 4);
  // Lossy, but close to the solid colour it was made from.
  for (std::size_t p = 0; p < j.rgba().size(); p += 4) {
    EXPECT_NEAR(j.rgba()[p], 0xc0, 3);
    EXPECT_NEAR(j.rgba()[p + 1], 0x40, 3);
    EXPECT_NEAR(j.rgba()[p + 2], 0x20, 3);
    EXPECT_EQ(j.rgba()[p + 3], 255);
  }
}

TEST(ImageCodec, BadInputIsAnError) {
  for (const char* name : {"garbage.bin", "truncated.png"}) {
    auto r = decode_image(fixture(name));
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << name;
    EXPECT_EQ(std::get<std::string>(r).rfind("invalid image: ", 0), 0u) << std::get<std::string>(r);
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(decode_image({})));
  auto missing = decode_image_file("/nonexistent/x.png");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing).rfind("cannot read image `/nonexistent/x.png`: ", 0), 0u);
}

TEST(ImageCodec, PngRoundTrip) {
  auto made = image_from_rgba({1, 2, 3, 4, 250, 251, 252, 253}, 2, 1);
  std::string path = testing::TempDir() + "/quelt-roundtrip.png";
  ASSERT_EQ(write_png(std::get<Image>(made), path), std::nullopt);
  auto back = decode_image_file(path);
  ASSERT_TRUE(std::holds_alternative<Image>(back));
  EXPECT_EQ(image_of(back).rgba(), std::get<Image>(made).rgba());
}

}  // namespace
