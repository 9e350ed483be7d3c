/*
 * Holds the built-in configuration to exact values: identity, package data and switches, then the
 * window icons and the embedded asset table. The asset check is compiled only without
 * QUELT_DEMO_ASSETS, because it expects a table of exactly one page.
 */
#include "config/assets.hpp"
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quelt::config {
namespace {

TEST(Config, IdentityAndPackage) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.identity.product_name, "Quelt-plotmark");
  EXPECT_EQ(c.identity.version, "1.0.0");
  EXPECT_EQ(c.identity.identifier, "io.quelt.desktop.plotmark");
  EXPECT_EQ(c.package.name, "Quelt-plotmark");
  EXPECT_EQ(c.package.version.major, 1u);
  EXPECT_EQ(c.package.version.minor, 0u);
  EXPECT_EQ(c.package.version.patch, 0u);
  EXPECT_TRUE(c.package.version.pre.empty());
  EXPECT_TRUE(c.package.version.build.empty());
  EXPECT_EQ(c.package.authors, "Quelt");
  EXPECT_EQ(c.package.description, "Quelt desktop standalone \xE2\x80\x94 plotmark");
  EXPECT_EQ(c.package.package_name, "quelt_plotmark");
  EXPECT_TRUE(c.switches.global_page_api);
  EXPECT_FALSE(c.switches.content_security_policy.has_value());
  EXPECT_FALSE(c.switches.freeze_prototype);
  EXPECT_FALSE(c.switches.register_app_id);
}

TEST(Config, WindowIconsAreDecodedRgbaAtEachSize) {
  std::vector<std::uint32_t> sizes;
  for (const Icon& icon : app_config().window_icons) {
    sizes.push_back(icon.width);
    EXPECT_EQ(icon.height, icon.width);
    // Stops the test on a wrong size, before the alpha loop relies on four bytes per pixel.
    ASSERT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
    std::size_t transparent = 0;
    // Alpha is the fourth byte of each pixel, hence the start at 3. The limit is a quarter of the
    // pixels: a 16 by 16 icon has 256, so more than 64 must be fully transparent.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) transparent += icon.rgba[i] == 0;
    EXPECT_GT(transparent, icon.rgba.size() / 4 / 4) << icon.width << ": the icon should be mostly transparent";
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 32, 48, 64, 128}));
}

#ifndef QUELT_DEMO_ASSETS
TEST(Config, AssetTableHoldsOnlyThePlaceholderPage) {
  ASSERT_EQ(asset_table().size(), 1u);
  auto page = find_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 472u);
  EXPECT_EQ(page->substr(0, 15), "<!doctype html>");
  EXPECT_NE(page->find("<body></body>"), std::string_view::npos);
  EXPECT_EQ(page->find("<script"), std::string_view::npos);
  // Lookup is by exact path: the leading slash and the case count, and "/" does not fall back to
  // the index page.
  for (const char* missing : {"index.html", "/", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", ""})
    EXPECT_FALSE(find_asset(missing).has_value()) << missing;
}
#endif

}  // namespace
}  // namespace quelt::config
