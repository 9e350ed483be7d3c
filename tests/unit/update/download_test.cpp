// The download file and the update directory on a real file system under a private TMPDIR.
#include "support.hpp"
#include "update/download.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace quelt::update {
namespace {

using namespace testing;

using Download = UpdateTest;

TEST_F(Download, ChunksAppendInOrder) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  ASSERT_TRUE(h.chunk("REVG\nR0g=").is_ok());
  EXPECT_EQ(read_file(update_dir() / "a.deb"), "ABCDEFGH");
  EXPECT_EQ(h.fields().received, 8u);
}

TEST_F(Download, ChunksGivenAsBytesAppendAsTheyAreWithTheSameRules) {
  const Caller caller{"main", "main", "https://app.quelt.io/"};
  auto bytes = [&](std::vector<std::uint8_t> b) {
    return h.dispatcher->dispatch("quelt_update_chunk", Json{{"data", Json::binary(std::move(b))}}, caller);
  };
  EXPECT_EQ(bytes({'x'}).error(), "no download in progress");
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}, {"total", 6}}).is_ok());
  ASSERT_EQ(bytes({0x00, 0xff, '=', '*'}).value(), 4);
  ASSERT_EQ(h.chunk("QUI").value(), 6);
  EXPECT_EQ(read_file(update_dir() / "a.deb"), std::string("\x00\xff=*AB", 6));
  ASSERT_EQ(h.app->events().size(), 2u);
  EXPECT_EQ(h.app->events()[0].second, R"({"received":4,"total":6,"percent":67})");
  fs::remove(update_dir() / "a.deb");
  EXPECT_EQ(bytes({'x'}).error(), "No such file or directory (os error 2)");
}

TEST_F(Download, SameNameTruncatesAndAnotherNameKeepsTheEarlierFile) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  ASSERT_TRUE(h.begin({{"filename", "b.deb"}}).is_ok());
  EXPECT_EQ(read_file(update_dir() / "a.deb"), "ABC");
  ASSERT_TRUE(h.chunk("QQ").is_ok());
  ASSERT_TRUE(h.begin({{"filename", "b.deb"}}).is_ok());
  EXPECT_EQ(fs::file_size(update_dir() / "b.deb"), 0u);
  EXPECT_EQ(h.fields().received, 0u);
  auto r = h.chunk("QUI");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), 2);
  EXPECT_EQ(read_file(update_dir() / "b.deb"), "AB");
  EXPECT_EQ(read_file(update_dir() / "a.deb"), "ABC");
}

TEST_F(Download, AFileRemovedBetweenChunksIsNotRecreated) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  fs::remove(update_dir() / "a.deb");
  auto r = h.chunk("QUJD");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(update_dir() / "a.deb"));
  EXPECT_EQ(h.fields().received, 3u);
}

// Between two chunks the file at the path may be replaced, or truncated, or have its
// permissions taken away: each chunk goes where appending to the path would put it.
TEST_F(Download, EachChunkGoesToTheFileThePathNamesThen) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  fs::create_hard_link(update_dir() / "a.deb", tmp.path() / "old");
  write_file(tmp.path() / "new", "XY");
  fs::rename(tmp.path() / "new", update_dir() / "a.deb");
  ASSERT_TRUE(h.chunk("REVG").is_ok());
  EXPECT_EQ(read_file(update_dir() / "a.deb"), "XYDEF");
  EXPECT_EQ(read_file(tmp.path() / "old"), "ABC") << "the replaced file gets nothing more";

  fs::resize_file(update_dir() / "a.deb", 1);
  ASSERT_TRUE(h.chunk("R0g=").is_ok());
  EXPECT_EQ(read_file(update_dir() / "a.deb"), "XGH") << "appended at the end the file has now";
  EXPECT_EQ(h.fields().received, 8u);

  if (geteuid() != 0) {  // root writes through any permission bits
    fs::permissions(update_dir() / "a.deb", fs::perms::owner_read);
    EXPECT_EQ(h.chunk("QUJD").error(), "Permission denied (os error 13)");
    fs::permissions(update_dir() / "a.deb", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(h.chunk("QUJD").is_ok());
    EXPECT_EQ(read_file(update_dir() / "a.deb"), "XGHABC");
  }
}

// Each chunk opens the file, writes and closes it: an installer that is started must have no
// descriptor open for writing anywhere ("Text file busy"), and a watcher of the file sees an
// open, a modify and a close per chunk.
TEST_F(Download, NoDescriptorStaysOpenOnTheFileBetweenChunks) {
  auto open_on_file = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec).filename() == "a.deb") ++n;
    }
    return n;
  };
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  EXPECT_EQ(open_on_file(), 0) << "after begin";
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  EXPECT_EQ(open_on_file(), 0) << "after a chunk";
  EXPECT_EQ(h.chunk("QUJD!").error(), "bad base64");
  EXPECT_EQ(open_on_file(), 0) << "after a refused chunk";
}

TEST_F(Download, AFailedWriteLeavesTheCountUnchanged) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 5;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = h.chunk("QUJD");  // 3 more bytes: only 2 fit below the limit
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(h.fields().received, 3u);
  EXPECT_EQ(read_file(update_dir() / "a.deb"), "ABCAB") << "bytes already written stay";
  EXPECT_EQ(h.app->events().size(), 1u);
}

TEST_F(Download, DirectoryIsPrivateAndParentsAreMade) {
  ScopedEnv nested("TMPDIR", (tmp.path() / "x" / "y").string() + "/");
  auto r = h.begin({{"filename", "a.deb"}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), (tmp.path() / "x" / "y" / "quelt-update" / "a.deb").string());
  struct stat st {};
  ASSERT_EQ(stat((tmp.path() / "x" / "y" / "quelt-update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((tmp.path() / "x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u & ~0022u) << "parents: 0777 less the umask (test runs with umask 022)";
}

TEST_F(Download, DirectoryThatCannotBeMadeGivesTheSystemError) {
  write_file(tmp.path() / "file", "x");
  {
    ScopedEnv under_file("TMPDIR", (tmp.path() / "file" / "sub").string());
    auto r = h.begin({{"filename", "a.deb"}});
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  }
  EXPECT_FALSE(h.fields().path.has_value());
}

TEST_F(Download, DirectoryWithoutWritePermissionGivesTheSystemError) {
  if (geteuid() == 0) GTEST_SKIP() << "root bypasses directory permissions; the ENOTDIR case covers this path";
  fs::create_directory(tmp.path() / "locked");
  fs::permissions(tmp.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ScopedEnv locked("TMPDIR", (tmp.path() / "locked").string());
  auto r = h.begin({{"filename", "a.deb"}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

TEST_F(Download, HostileUpdateDirectoriesAreRefused) {
  fs::create_directory(tmp.path() / "elsewhere");
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& dir, const fs::path& elsewhere);
    bool needs_root;
  } cases[] = {
      {"symbolic link", [](const fs::path& d, const fs::path& e) { fs::create_directory_symlink(e, d); }, false},
      {"regular file", [](const fs::path& d, const fs::path&) { write_file(d, ""); }, false},
      {"mode 0777",
       [](const fs::path& d, const fs::path&) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms::all);
       },
       false},
      {"group writable",
       [](const fs::path& d, const fs::path&) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
       },
       false},
      {"owned by nobody",
       [](const fs::path& d, const fs::path&) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms::owner_all);
         if (chown(d.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
       },
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a directory away
    std::error_code ec;
    fs::remove_all(update_dir(), ec);
    c.arrange(update_dir(), tmp.path() / "elsewhere");
    auto r = h.begin({{"filename", "a.deb"}});
    ASSERT_FALSE(r.is_ok()) << c.what;
    EXPECT_EQ(r.error(), "unsafe update directory") << c.what;
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere")) << c.what;
    if (fs::is_directory(fs::symlink_status(update_dir()))) {
      EXPECT_TRUE(fs::is_empty(update_dir())) << c.what;
    }
  }
  EXPECT_FALSE(h.fields().path.has_value());
}

TEST_F(Download, TheDownloadFileIsNeverFollowedThroughALink) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}}).is_ok());
  write_file(tmp.path() / "victim", "keep");
  fs::remove(update_dir() / "a.deb");
  fs::create_symlink(tmp.path() / "victim", update_dir() / "a.deb");
  EXPECT_EQ(h.chunk("QUJD").error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(h.begin({{"filename", "a.deb"}}).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(tmp.path() / "victim"), "keep");
}

}  // namespace
}  // namespace quelt::update
