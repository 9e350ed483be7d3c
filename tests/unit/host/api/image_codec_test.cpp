/*
 * Decodes small fixture images from memory or from a path and expects tightly packed RGBA bytes,
 * four to a pixel, whatever the source format held. Failures come back as text in the result, so a
 * test asserts success before it reads the value. Writing is checked by decoding the written file
 * again and comparing the bytes.
 */
#include "host/api/image_codec.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace quelt;
using namespace quelt::host;

namespace {

// Binary mode and the stream buffer iterator keep each byte as stored, whitespace included. A file
// that cannot be opened gives an empty vector, which decode_image refuses.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream f(std::string(QUELT_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(ImageCodec, PngWithAlphaKeepsEveryPixel) {
  auto r = decode_image(fixture("rgba_3x2.png"));
  ASSERT_TRUE(r) << r.error();
  const Image& i = r.value();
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
  ASSERT_TRUE(png) << png.error();
  // The source has no alpha channel, so 255 is filled in after each 16, 32, 48 triple: 2 x 2
  // pixels make 16 bytes.
  EXPECT_EQ(png.value().rgba(), (std::vector<std::uint8_t>{16, 32, 48, 255, 16, 32, 48, 255, 16, 32, 48, 255, 16, 32,
                                                             48, 255}));

  auto jpeg = decode_image_file(std::string(QUELT_FIXTURES) + "/photo_4x4.jpg");
  ASSERT_TRUE(jpeg) << jpeg.error();
  const Image& j = jpeg.value();
  // 4 x 4 pixels of 4 bytes make 64. This must be an assertion that stops the test, because the
  // loop below reads up to p + 3.
  ASSERT_EQ(j.rgba().size(), 4u * 4 * 4);
  // Lossy, but close to the solid colour it was made from.
  for (std::size_t p = 0; p < j.rgba().size(); p += 4) {
    EXPECT_NEAR(j.rgba()[p], 0xc0, 3);
    EXPECT_NEAR(j.rgba()[p + 1], 0x40, 3);
    EXPECT_NEAR(j.rgba()[p + 2], 0x20, 3);
    // Alpha is compared exactly: JPEG carries none, so compression cannot disturb the value filled
    // in.
    EXPECT_EQ(j.rgba()[p + 3], 255);
  }
}

TEST(ImageCodec, BadInputIsAnError) {
  for (const char* name : {"garbage.bin", "truncated.png"}) {
    auto r = decode_image(fixture(name));
    ASSERT_FALSE(r) << name;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the decoder's own reason open.
    EXPECT_EQ(r.error().rfind("invalid image: ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(decode_image({}));
  auto missing = decode_image_file("/nonexistent/x.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("cannot read image `/nonexistent/x.png`: ", 0), 0u);
}

TEST(ImageCodec, PngRoundTrip) {
  // Two pixels, both partly transparent. Alpha 4 is low enough that storing premultiplied colour
  // would lose data: 1 * 4 / 255 rounds to 0, and the round trip would no longer be exact.
  auto made = image_from_rgba({1, 2, 3, 4, 250, 251, 252, 253}, 2, 1);
  std::string path = testing::TempDir() + "/quelt-roundtrip.png";
  ASSERT_TRUE(made);
  Result<void> written = write_png(made.value(), path);
  ASSERT_TRUE(written) << written.error();
  auto back = decode_image_file(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value().rgba(), made.value().rgba());
  // A folder that does not exist: the toolkit's reason.
  Result<void> nowhere = write_png(made.value(), "/nonexistent/x.png");
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().empty());
}

}  // namespace
