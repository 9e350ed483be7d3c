/*
 * Covers what host commands use to work with resources and a few helpers around them: a table that
 * hands out numeric ids for shared objects, the functions that turn a command's JSON arguments
 * into those objects or into bytes, images made from raw pixels, shortcut translation and the
 * package kind. The argument tests take ids from the table first and send them through Args, so
 * the number in an error text is the one add returned. State is local to each test, and the
 * package test passes in its own environment lookup and ownership query as lambdas.
 */
#include "host/api/accelerator.hpp"
#include "host/api/bundle.hpp"
#include "host/api/image.hpp"
#include "host/api/resources.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace quelt;

namespace {

// A second kind without content, so that a lookup by type can fail on an id that does exist.
struct Other : Resource {};

TEST(ResourceTable, IdsCloseAndUseAfterClose) {
  ResourceTable table;
  auto image = std::make_shared<Image>(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4});
  std::weak_ptr<Image> watch = image;
  ResourceId a = table.add(image);
  ResourceId b = table.add(std::make_shared<Other>());
  // Without this the test itself would keep the image alive, and watch could not show that close
  // let go of it.
  image.reset();
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  ASSERT_TRUE(table.get<Image>(a));
  EXPECT_EQ(table.get<Image>(a)->rgba()[2], 3);
  EXPECT_FALSE(table.get<Image>(b));  // the wrong kind finds nothing
  EXPECT_TRUE(table.get<Other>(b));

  EXPECT_TRUE(table.close(a));
  EXPECT_TRUE(watch.expired());  // the table held the last reference
  EXPECT_FALSE(table.get<Image>(a));
  EXPECT_FALSE(table.close(a));  // a second close fails
  EXPECT_FALSE(table.close(99));
  EXPECT_EQ(table.add(std::make_shared<Other>()), 3u);  // ids are not reused
  // Ids 2 and 3 remain; the two failed closes removed nothing.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(invalid_resource_text(7), "resource id 7 is invalid");
}

TEST(ResourceTable, CommandArgumentsNameResourcesOfOneKind) {
  ResourceTable table;
  ResourceId image = table.add(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>(4)));
  ResourceId other = table.add(std::make_shared<Other>());
  // The image has id 1 and the other resource id 2; 99 was not handed out. An explicit null and a
  // key that is left out ("absent") are separate cases.
  Json args{{"rid", image}, {"wrong", other}, {"gone", 99u}, {"none", nullptr}};
  Args a("image_size", args);
  EXPECT_EQ(resource_arg<Image>(table, a, "rid"), table.get<Image>(image));
  EXPECT_EQ(optional_resource_arg<Image>(table, a, "rid"), table.get<Image>(image));
  // Null and a missing key both mean "no resource" here, but an id that is present and wrong still
  // throws, as the last line of this test checks.
  EXPECT_EQ(optional_resource_arg<Image>(table, a, "none"), nullptr);
  EXPECT_EQ(optional_resource_arg<Image>(table, a, "absent"), nullptr);
  // A wrong kind and an unknown id give the same text. A missing key fails earlier, with a message
  // that names the command given to Args.
  const std::pair<const char*, std::string> refused[] = {
      {"wrong", "resource id 2 is invalid"},
      {"gone", "resource id 99 is invalid"},
      {"absent", "invalid args `absent` for command `image_size`: command image_size missing required key absent"},
  };
  for (const auto& [key, text] : refused) {
    try {
      resource_arg<Image>(table, a, key);
      // Reached when nothing was thrown; without it an accepted key would pass unnoticed.
      ADD_FAILURE() << key;
    } catch (const ArgError& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  EXPECT_THROW(optional_resource_arg<Image>(table, a, "wrong"), ArgError);
}

// Four bytes per pixel: 3 * 2 * 4 = 24, and both 23 and 25 are refused. In the last case 65536 *
// 16384 * 4 is 2^32, which 32 bits would turn into 0, the length of the empty data.
TEST(Images, RgbaMustMatchTheSize) {
  auto ok = image_from_rgba(std::vector<std::uint8_t>(3 * 2 * 4, 9), 3, 2);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok.value().width(), 3u);
  EXPECT_EQ(ok.value().height(), 2u);

  auto short_data = image_from_rgba(std::vector<std::uint8_t>(23), 3, 2);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error(), "invalid rgba data: 3x2 needs 24 bytes, got 23");
  EXPECT_FALSE(image_from_rgba(std::vector<std::uint8_t>(25), 3, 2));
  // Empty data does match 0x0, so the length check alone would let this through.
  EXPECT_EQ(image_from_rgba({}, 0, 0).error(), "image width and height must not be zero");
  // A size whose byte count does not fit 32 bits is compared in 64 bits, never wrapped.
  EXPECT_FALSE(image_from_rgba({}, 65536, 16384));
}

TEST(Images, ByteArguments) {
  Json args{{"bytes", {0, 255, 7}}, {"big", {256}}, {"neg", {-1}}, {"str", "abc"}, {"frac", {1.5}}};
  Args a("image_from_bytes", args);
  EXPECT_EQ(bytes_arg(a, "bytes"), (std::vector<std::uint8_t>{0, 255, 7}));
  // 256 and -1 lie just outside a byte, a string is not an array, and 1.5 is not an integer.
  for (const char* bad : {"big", "neg", "str", "frac"}) EXPECT_THROW(bytes_arg(a, bad), ArgError) << bad;
  try {
    bytes_arg(a, "big");
  } catch (const ArgError& e) {
    EXPECT_STREQ(e.what(), "invalid args `big` for command `image_from_bytes`: invalid value: integer `256`, expected a byte");
  }
}

TEST(Accelerators, ToToolkitForm) {
  // A letter key comes out in lower case even with Shift, and a repeated modifier is written once.
  // A plus sign is both separator and key: the second one in "Ctrl++" is the key.
  const std::pair<const char*, const char*> good[] = {
      {"CmdOrCtrl+Shift+Q", "<Control><Shift>q"}, {"ctrl+alt+delete", "<Control><Alt>Delete"},
      {"F5", "F5"},                                {"Super+F12", "<Super>F12"},
      {"Ctrl++", "<Control>plus"},                 {"Ctrl+,", "<Control>comma"},
      {"Shift+PageDown", "<Shift>Page_Down"},      {"Ctrl+Ctrl+a", "<Control>a"},
      {"+", "plus"},
  };
  for (auto [in, out] : good) EXPECT_EQ(toolkit_accelerator(in), out) << in;
  // "Ctrl+" and "Ctrl+Shift" hold modifiers but no key; F0 and F25 fall outside the function keys.
  for (const char* bad : {"", "Ctrl+", "Hyper+A", "Ctrl+Nope", "F25", "F0", "Ctrl+Shift"}) {
    EXPECT_EQ(toolkit_accelerator(bad), std::nullopt) << bad;
  }
}

TEST(BundleType, FromEnvironmentAndPackageManager) {
  std::map<std::string, std::string> env;
  // Captures env by reference, so later assignments reach the next call. A variable set to ""
  // comes back as an empty string, not as nullopt.
  auto lookup = [&](std::string_view n) -> std::optional<std::string> {
    auto it = env.find(std::string(n));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  std::vector<std::string> asked;
  bool owns = true;
  // Stands in for the package query: it records each path and answers with owns, so asked shows
  // whether the query ran at all.
  auto dpkg = [&](std::string_view p) {
    asked.emplace_back(p);
    return owns;
  };
  EXPECT_EQ(bundle_type(lookup, "/usr/bin/quelt-plotmark", dpkg), "deb");
  EXPECT_EQ(asked, (std::vector<std::string>{"/usr/bin/quelt-plotmark"}));
  owns = false;
  EXPECT_EQ(bundle_type(lookup, "/usr/bin/quelt-plotmark", dpkg), std::nullopt);
  // Ownership is granted again, so the refusals below come from the path and not from the answer.
  owns = true;
  asked.clear();
  // Only system folders are worth asking about.
  EXPECT_EQ(bundle_type(lookup, "/usr/local/bin/quelt-plotmark", dpkg), std::nullopt);
  EXPECT_EQ(bundle_type(lookup, "/home/u/build/quelt-plotmark", dpkg), std::nullopt);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(bundle_type(lookup, "/opt/quelt/quelt-plotmark", dpkg), "deb");
  // An empty variable counts as unset, and a path under /tmp is no system folder, so neither rule
  // applies.
  env["APPIMAGE"] = "";
  EXPECT_EQ(bundle_type(lookup, "/tmp/.mount_x/usr/bin/q", dpkg), std::nullopt);
  // The variable wins over a path that gave "deb" above.
  env["APPIMAGE"] = "/home/u/Quelt.AppImage";
  EXPECT_EQ(bundle_type(lookup, "/usr/bin/quelt-plotmark", dpkg), "appimage");
}

}  // namespace
