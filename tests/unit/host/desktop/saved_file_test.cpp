/*
 * Checks that a state file which cannot be used is moved aside under a name ending in .bad, and
 * that a new one can then be saved in its place. The unusable files come from one shared list of
 * makers, to which the permissions test and the zoom test add texts of their own kind. Each round
 * makes one such file, loads it, saves and loads again, then empties the folder for the next. The
 * last test calls save_file() and read_state_file() directly.
 */
#include "host/desktop/permissions.hpp"
#include "host/desktop/saved_file.hpp"
#include "host/desktop/zoom.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace quelt::desktop {
namespace {

namespace fs = std::filesystem;

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("quelt-state-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

// What a data folder may hold at a state file's path, as real desktops leave it.
struct Odd {
  const char* what;
  std::function<void(const fs::path&)> make;
};

// Opening a FIFO for reading waits for a writer, and /dev/zero has no end, so a reader that simply
// opened and read these would hang instead of failing. The caller gives a size above its own
// reader's limit: 300 KiB for permissions, 100 bytes for zoom.
std::vector<Odd> odd_files(std::size_t too_big) {
  return {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a file too large", [too_big](const fs::path& p) { std::ofstream(p) << std::string(too_big, ' '); }},
  };
}

TEST_F(StateFileTest, PermissionsThatCannotBeReadAreSetAsideAndNeverOverwritten) {
  std::vector<Odd> cases = odd_files(300 * 1024);
  cases.push_back({"text that is not JSON", [](const fs::path& p) { std::ofstream(p) << "granted, really"; }});
  cases.push_back({"a JSON file cut short", [](const fs::path& p) { std::ofstream(p) << R"({"https://app.quelt.io": {)"; }});
  cases.push_back({"a JSON array", [](const fs::path& p) { std::ofstream(p) << "[1, 2]"; }});
  for (const Odd& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir_ / "permissions.json";
    c.make(path);
    PermissionStore store = PermissionStore::load(path.string());
    EXPECT_EQ(store.answer("https://app.quelt.io", Permission::camera), std::nullopt);
    // symlink_status looks at the entry itself, so a link that was moved aside is found as a link
    // and not followed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "permissions.json.bad")));
    ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::camera, true));
    EXPECT_EQ(PermissionStore::load(path.string()).answer("https://app.quelt.io", Permission::camera), true);
    // Only a regular file is read here, because reading the FIFO or the link would not end. A
    // saved answer contains granted followed by a quote; the "granted, really" text does not, so
    // it cannot match by itself.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(dir_ / "permissions.json.bad")) &&
                 slurp(dir_ / "permissions.json.bad").find("granted\"") != std::string::npos)
        << "the bad file was overwritten";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST_F(StateFileTest, ZoomThatCannotBeReadIsSetAside) {
  std::vector<Odd> cases = odd_files(100);
  // Each line alone would be a valid level, so the file must be judged as a whole.
  cases.push_back({"two levels", [](const fs::path& p) { std::ofstream(p) << "1.25\n1.5\n"; }});
  for (const Odd& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir_ / "zoom";
    c.make(path);
    EXPECT_EQ(read_zoom(path.string()), std::nullopt);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "zoom.bad")));
    // The old entry has to be gone from the path, not just copied.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    ASSERT_TRUE(write_zoom(path.string(), 1.5));
    EXPECT_EQ(read_zoom(path.string()), 1.5);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST_F(StateFileTest, ReadsAtMostTheLimitAndSavesPrivately) {
  const fs::path path = dir_ / "sub" / "state";
  // The folder "sub" does not exist yet; saving makes it.
  ASSERT_TRUE(save_file(path.string(), "12345"));
  EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);  // no temporary left
  // The limit is inclusive: five bytes pass with 5. With 4 the file is bad and not cut to "1234",
  // and a file that is not there is told apart from a bad one.
  StateFile whole = read_state_file(path.string(), 5);
  EXPECT_EQ(whole.kind, StateFile::Kind::read);
  EXPECT_EQ(whole.text, "12345");
  EXPECT_EQ(read_state_file(path.string(), 4).kind, StateFile::Kind::bad);
  EXPECT_EQ(read_state_file((dir_ / "none").string(), 4).kind, StateFile::Kind::missing);
  // A folder in the way of the file's own folder: nothing is written, and nothing thrown.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(save_file((dir_ / "file" / "state").string(), "1"));
}

}  // namespace
}  // namespace quelt::desktop
