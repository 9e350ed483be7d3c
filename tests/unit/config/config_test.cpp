#include "config/assets.hpp"
#include "config/config.hpp"

#include <gtest/gtest.h>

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

TEST(Config, DefaultIconIsDecodedRgba) {
  const Icon& icon = app_config().default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::size_t transparent = 0;
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) transparent += icon.rgba[i] == 0;
  EXPECT_GT(transparent, 512u) << "the icon should be mostly transparent";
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
  for (const char* missing : {"index.html", "/", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", ""})
    EXPECT_FALSE(find_asset(missing).has_value()) << missing;
}
#endif

}  // namespace
}  // namespace quelt::config
