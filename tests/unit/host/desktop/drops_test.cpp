/*
 * Covers handing dropped files to the page: drop_fits judges the sizes together, and drop_script
 * writes the files as one JavaScript call with a JSON list. File names may hold quotes, markup or
 * broken bytes, so the script is checked byte by byte and then parsed back.
 */
#include "host/desktop/drops.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quelt::desktop {
namespace {

TEST(Drops, AllFilesFitTogetherOrNoneIsHandedOver) {
  EXPECT_TRUE(drop_fits({}));
  EXPECT_TRUE(drop_fits({0, 0}));
  EXPECT_TRUE(drop_fits({kMaxDropBytes}));
  EXPECT_TRUE(drop_fits({kMaxDropBytes - 1, 1}));
  EXPECT_FALSE(drop_fits({kMaxDropBytes, 1}));
  EXPECT_FALSE(drop_fits({kMaxDropBytes + 1}));
  // Sizes that would wrap around when added are still too large.
  EXPECT_FALSE(drop_fits({UINT64_MAX, 2}, 10));
  // 5 + (UINT64_MAX - 2) wraps to 2, which would pass a limit of 10.
  EXPECT_FALSE(drop_fits({5, UINT64_MAX - 2}, 10));
}

TEST(Drops, TheScriptIsOneCallWithTheFilesAndNoTextCanEndIt) {
  const std::string prefix = "window.__quelt_drop_files(";
  EXPECT_EQ(drop_script({}), prefix + "[])");
  const std::vector<DroppedFile> files = {
      {"plot (1).csv", "text/csv", 1767225600000, "eCx5CjEsMgo="},
      {"a\"b')</script>\n\u2028c.txt", "", 0, ""},
      {"bad \xff name", "", 0, ""},
  };
  const std::string script = drop_script(files);
  ASSERT_TRUE(script.starts_with(prefix));
  ASSERT_TRUE(script.ends_with(")"));
  for (unsigned char c : script) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);  // nothing but printable ASCII
  // Without the prefix and the closing parenthesis, the argument must be valid JSON.
  const auto list = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (nlohmann::json{{"name", "plot (1).csv"}, {"type", "text/csv"}, {"lastModified", 1767225600000},
                                     {"data", "eCx5CjEsMgo="}}));
  EXPECT_EQ(list[1]["name"], "a\"b')</script>\n\u2028c.txt");
  // The invalid byte 0xff arrives as U+FFFD, so one bad name does not spoil the whole drop.
  EXPECT_EQ(list[2]["name"], "bad \xef\xbf\xbd name");
}

}  // namespace
}  // namespace quelt::desktop
