/*
 * Follows a download onto the disk: the suggested name is cleaned, a hidden .part file is reserved
 * and filled, and place_file then moves it to the first free numbered name without replacing
 * anything. The fixture's tests use a real temporary folder, because the outcome depends on what
 * the file system does with races, missing files and missing link support. The PartialFile from
 * reserve_temp_file marks its file as in use, and remove_stale_partials clears away those that
 * nobody holds any more.
 */
#include "host/desktop/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace quelt::desktop {
namespace {

// A file that cannot be opened reads as "", so a missing file looks the same as an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Truncates an existing file in place, so writing to a reserved path keeps the file that was
// reserved.
void spit(const fs::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Gives each test an empty folder of its own and removes it with everything in it afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quelt-downloads-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted for comparison. Hidden files are
    // listed too, which is how a leftover .part file would show up.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir;
};

// What follows the last slash or backslash is kept, then blanks and dots at both ends and control
// characters go: "../../.bashrc" becomes ".bashrc" and then "bashrc". If nothing is left, the name
// is "download".
TEST(FileNames, SafeNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plot.csv", "plot.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"  .hidden  ", "hidden"},
      {"x\n\ty\x7f.txt", "xy.txt"},
      {"trailing. . ", "trailing"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;

  // Long names are cut at a character boundary and keep their extension.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";  // é, two bytes each
  // The name is 150 * 2 + 4 = 304 bytes, well over the limit of 200.
  std::string cut = safe_file_name(long_name + ".csv");
  EXPECT_LE(cut.size(), 200u);
  // A cut inside the last é would leave a lone \xC3 before the extension.
  EXPECT_TRUE(cut.ends_with("\xC3\xA9.csv")) << cut;
}

TEST(FileNames, Numbering) {
  // Number 0 is the first attempt and leaves the name as it is.
  EXPECT_EQ(numbered_name("plot.csv", 0), "plot.csv");
  EXPECT_EQ(numbered_name("plot.csv", 1), "plot (1).csv");
  EXPECT_EQ(numbered_name("plot.csv", 12), "plot (12).csv");
  // ".tar.gz" counts as one extension, while the dots in "v1.2.plot.csv" belong to the stem.
  EXPECT_EQ(numbered_name("data.tar.gz", 2), "data (2).tar.gz");
  EXPECT_EQ(numbered_name("README", 1), "README (1)");
  EXPECT_EQ(numbered_name("v1.2.plot.csv", 1), "v1.2.plot (1).csv");
}

TEST_F(TempDir, DownloadFolderIsCreatedOrFallsBackToHome) {
  EXPECT_EQ(prepare_download_dir(dir + "/Dl/deeper", dir), dir + "/Dl/deeper");
  EXPECT_TRUE(fs::is_directory(dir + "/Dl/deeper"));
  EXPECT_EQ(prepare_download_dir(std::nullopt, dir), dir + "/Downloads");
  EXPECT_TRUE(fs::is_directory(dir + "/Downloads"));
  spit(dir + "/blocker", "a file where the folder would go");
  // A regular file stands where the parent folder should be, so creation fails and the result is
  // the home folder itself, not its Downloads folder.
  EXPECT_EQ(prepare_download_dir(dir + "/blocker/sub", dir), dir);
}

TEST_F(TempDir, PlacingNeverReplacesAFile) {
  spit(dir + "/plot.csv", "the user's own file");
  spit(dir + "/plot (1).csv", "another");
  auto reserved = reserve_temp_file(dir, "plot.csv");
  ASSERT_TRUE(reserved) << reserved.error();
  const std::string temp = reserved.value().path();
  // The leading dot keeps the unfinished file out of ordinary listings.
  EXPECT_EQ(fs::path(temp).filename().string().front(), '.');
  EXPECT_TRUE(temp.ends_with(".part"));
  spit(temp, "downloaded");

  auto placed = place_file(temp, dir, "plot.csv");
  ASSERT_TRUE(placed) << placed.error();
  // Names 0 and 1 are taken, so 2 is the first free one.
  EXPECT_EQ(placed.value(), dir + "/plot (2).csv");
  EXPECT_EQ(slurp(dir + "/plot.csv"), "the user's own file");
  EXPECT_EQ(slurp(dir + "/plot (1).csv"), "another");
  EXPECT_EQ(slurp(dir + "/plot (2).csv"), "downloaded");
  EXPECT_EQ(names(), (std::vector<std::string>{"plot (1).csv", "plot (2).csv", "plot.csv"}));
}

// Each file holds its own number, so 16 different contents at the end prove that no placement
// overwrote another.
TEST_F(TempDir, ConcurrentPlacementsEachGetTheirOwnName) {
  constexpr int kCount = 16;
  std::vector<std::string> temps;
  // Keeps the reservations alive until the threads have finished.
  std::vector<PartialFile> held;
  for (int i = 0; i < kCount; ++i) {
    auto t = reserve_temp_file(dir, "same.txt");
    ASSERT_TRUE(t) << t.error();
    spit(t.value().path(), std::to_string(i));
    temps.push_back(t.value().path());
    held.push_back(std::move(t).value());
  }
  // One slot per thread, sized beforehand: each thread fills its own element, so no lock is
  // needed. The optional allows a slot to be empty until then.
  std::vector<std::optional<Result<std::string, int>>> placed(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] { placed[i].emplace(place_file(temps[i], dir, "same.txt")); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> contents;
  for (const auto& p : placed) {
    // Prints -1 for a slot that was not filled, otherwise the errno value.
    ASSERT_TRUE(p && *p) << (p ? p->error() : -1);
    contents.insert(slurp(p->value()));
  }
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(names().size(), static_cast<std::size_t>(kCount));  // no temporary file left
}

TEST_F(TempDir, PlacementFailureIsReported) {
  auto placed = place_file(dir + "/.missing.part", dir, "x.txt");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), ENOENT);
  // A failed placement must not leave an empty x.txt behind either.
  EXPECT_TRUE(names().empty());
}

// Partial files of a shell that is gone are removed; those a running shell holds, the engine's
// beside them, and files of other names stay.
TEST_F(TempDir, StalePartialsGoAndHeldOnesStay) {
  auto held = reserve_temp_file(dir, "report.txt");
  ASSERT_TRUE(held);
  spit(held.value().path() + ".wkdownload", "being written");
  std::string left;
  {
    auto gone = reserve_temp_file(dir, "plot.csv");  // its shell was killed: nothing holds it now
    ASSERT_TRUE(gone);
    // The name is saved now because the reservation ends with this block, while its file stays on
    // disk.
    left = fs::path(gone.value().path()).filename().string();
    spit(gone.value().path() + ".wkdownload", "half");
  }
  spit(dir + "/.movie.mkv.Ab12Cd.part.wkdownload", "the engine's, its own file already gone");
  // Close to a partial's name but not the same shape: ".notes.part" has no middle piece like
  // "Ab12Cd", and "short" is one character too few.
  for (const char* mine : {"plot.csv", ".notes.part", ".x.short.part", ".config"}) spit(dir + "/" + mine, "user");
  // Three files: the abandoned plot.csv partial, the engine's file beside it, and the engine's
  // movie file.
  EXPECT_EQ(remove_stale_partials(dir), 3u);
  const std::string kept = fs::path(held.value().path()).filename().string();
  std::vector<std::string> expected{kept, kept + ".wkdownload", ".config", ".notes.part", ".x.short.part", "plot.csv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_FALSE(fs::exists(dir + "/" + left));
  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(remove_stale_partials(dir + "/none"), 0u);
}

// A FAT file system through FUSE has neither a rename that refuses to replace nor hard links:
// the download is still placed under a free name, and nothing is replaced or lost.
TEST_F(TempDir, PlacingOnAFileSystemWithoutLinks) {
  const std::string image = dir + "/fat.img", mnt = dir + "/mnt";
  fs::create_directories(mnt);
  // The steps are chained with &&, so a missing tool or a failed mount gives a nonzero status and
  // the test is skipped.
  const std::string make = "truncate -s 8M " + image + " && mkfs.vfat " + image + " >/dev/null 2>&1 && fusefat -o rw+ " +
                           image + " " + mnt + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no FAT through FUSE here (dosfstools, fusefat, /dev/fuse)";
  // Unmounts even when an ASSERT leaves the test early, and does so before TearDown, which would
  // otherwise delete its way into a live mount.
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("fusermount -u " + at + " 2>/dev/null || umount " + at).c_str()); }
  } unmount{mnt};
  spit(mnt + "/plot.csv", "the user's own file");
  // The second round meets the file placed by the first and moves on to (2). Each download
  // contains its expected name, which shows where it landed.
  for (const char* expected : {"plot (1).csv", "plot (2).csv"}) {
    auto temp = reserve_temp_file(mnt, "plot.csv");
    ASSERT_TRUE(temp) << temp.error();
    spit(temp.value().path(), expected);
    auto placed = place_file(temp.value().path(), mnt, "plot.csv");
    ASSERT_TRUE(placed) << std::strerror(placed.error());
    EXPECT_EQ(placed.value(), mnt + "/" + expected);
    EXPECT_EQ(slurp(placed.value()), expected);
  }
  EXPECT_EQ(slurp(mnt + "/plot.csv"), "the user's own file");
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(mnt)) there.push_back(e.path().filename().string());
  std::sort(there.begin(), there.end());
  EXPECT_EQ(there, (std::vector<std::string>{"plot (1).csv", "plot (2).csv", "plot.csv"}));
}

}  // namespace
}  // namespace quelt::desktop
