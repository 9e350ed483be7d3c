/*
 * Two tables check how a file name received with a download is cut down to a bare installer name
 * and kind, and how a path becomes the command that starts it. The kind follows the extension in
 * any letter case, and rows are independent of one another.
 */
#include "update/installer_name.hpp"

#include "update/files.hpp"
#include "update/install.hpp"

#include <gtest/gtest.h>

namespace quelt::update {
namespace {

// Only the part after the last slash or backslash counts, and characters outside the accepted set
// are dropped: "C:\Downloads\My Setup (2).EXE" becomes "MySetup2.EXE". A name with nothing left,
// such as "dir/", fails as a bad name, not as an unsupported kind.
TEST(InstallerName, DerivesASafeNameOrFails) {
  // The limit is 128 characters including the extension: 124 + 4 passes, 125 + 4 is refused.
  const std::string ok128 = std::string(124, 'a') + ".deb";
  const std::string long129 = std::string(125, 'a') + ".deb";
  struct Case {
    std::string filename;
    std::string name;   // expected name, when accepted
    const char* error;  // expected error, when refused
    // Refused rows leave this at its default, since the kind is compared only on success.
    InstallerKind kind = InstallerKind::debian;
  } cases[] = {
      {"C:\\Downloads\\My Setup (2).EXE", "MySetup2.EXE", nullptr, InstallerKind::windows},
      {"/home/u/tool.msi", "tool.msi", nullptr, InstallerKind::windows},
      {"Quelt-1.2_x86.AppImage", "Quelt-1.2_x86.AppImage", nullptr, InstallerKind::appimage},
      {"...setup.deb...", "setup.deb", nullptr, InstallerKind::debian},
      {"a/b\\c.d.deb", "c.d.deb", nullptr, InstallerKind::debian},
      {"s\xc3\xa9tup\x01.deb", "stup.deb", nullptr, InstallerKind::debian},
      {ok128, ok128, nullptr, InstallerKind::debian},
      {long129, "", "bad installer name"},
      {"../../.bashrc", "", "unsupported installer kind"},
      {"setup.deb.txt", "", "unsupported installer kind"},
      {"exe", "", "unsupported installer kind"},
      {"dir/", "", "bad installer name"},
      {"setup.deb\\", "", "bad installer name"},
      {". . .. .", "", "bad installer name"},
      {"", "", "bad installer name"},
      {"()[] !", "", "bad installer name"},
  };
  for (const auto& c : cases) {
    Result<InstallerName> r = installer_name(c.filename);
    if (c.error == nullptr) {
      // ASSERT leaves the test here, so value() is not read from a failed result.
      ASSERT_TRUE(r) << c.filename << ": " << r.error();
      EXPECT_EQ(r.value().name, c.name) << c.filename;
      EXPECT_EQ(r.value().kind, c.kind) << c.filename;
    } else {
      ASSERT_FALSE(r) << c.filename;
      EXPECT_EQ(r.error(), c.error) << c.filename;
    }
  }
}

TEST(LaunchPlan, ChoosesTheProgramFromTheFileName) {
  using V = std::vector<std::string>;
  struct Case {
    std::string path;
    InstallerKind kind;
    V argv;
    // True only where argv[0] is the bare name xdg-open; the other plans run the file by its full
    // path.
    bool search_path;
  } cases[] = {
      {"/t/quelt-update/Setup.EXE", InstallerKind::windows, V{"/t/quelt-update/Setup.EXE", "/S", "/UPDATE", "/R"}, false},
      {"/t/quelt-update/a.Msi", InstallerKind::windows, V{"/t/quelt-update/a.Msi", "/S", "/UPDATE", "/R"}, false},
      {"/t/quelt-update/x.AppImage", InstallerKind::appimage, V{"/t/quelt-update/x.AppImage"}, false},
      {"/t/quelt-update/p.deb", InstallerKind::debian, V{"xdg-open", "/t/quelt-update/p.deb"}, true},
      // The directory part never decides the kind.
      {"/t/a.exe/p.deb", InstallerKind::debian, V{"xdg-open", "/t/a.exe/p.deb"}, true},
      {"/t/", InstallerKind::debian, V{"xdg-open", "/t/"}, true},
  };
  for (const auto& c : cases) {
    // A path without a file name, "/t/", still yields a plan, the xdg-open one.
    LaunchPlan plan = launch_plan(c.path);
    EXPECT_EQ(plan.kind, c.kind) << c.path;
    EXPECT_EQ(plan.argv, c.argv) << c.path;
    EXPECT_EQ(plan.search_path, c.search_path) << c.path;
  }
}

}  // namespace
}  // namespace quelt::update
