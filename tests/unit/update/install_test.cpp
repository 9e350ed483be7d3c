// The installer hand-off: length checks, signature checks against real minisign output, the
// three kinds of start and the exit request.
#include "../call/fake_loop.hpp"
#include "support.hpp"
#include "update/install.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quelt::update {
namespace {

using namespace testing;

const std::string kScript = "#!/bin/sh\necho \"$$ $0 $#\" >> \"${0%/*}/../started\"\n";

class Install : public ::testing::Test {
 protected:
  Install() {
    fs::create_directories(tmp.path() / "keys");
    fs::create_directories(tmp.path() / "src");
    fs::create_directories(tmp.path() / "bin");
    fs::create_directories(tmp.path() / "nobin");
    key = make_minisign_key(tmp.path() / "keys", "good");
    write_file(tmp.path() / "bin" / "xdg-open", "#!/bin/sh\necho \"$$ $#:$1\" >> " + opened().string() + "\n");
    fs::permissions(tmp.path() / "bin" / "xdg-open", fs::perms::owner_all);
    harness.emplace(test_config(key.key_line));
  }

  fs::path opened() const { return tmp.path() / "opened"; }
  fs::path started() const { return tmp.path() / "started"; }
  fs::path update_dir() const { return tmp.path() / "quelt-update"; }
  Harness& h() { return *harness; }

  // The signature text of content, as minisign makes it for a file of that name.
  std::string sign(const std::string& name, std::string_view content, const MinisignKey& with, bool legacy = false) {
    write_file(tmp.path() / "src" / name, content);
    return minisign_sign(with, tmp.path() / "src" / name, legacy);
  }

  // begin (with a signature when given) and one chunk holding content.
  void download(Harness& on, const std::string& name, std::string_view content, std::optional<std::string> sig,
                std::uint64_t total = 0) {
    Json args{{"filename", name}, {"total", total}};
    if (sig) args["signature"] = *sig;
    ASSERT_TRUE(on.begin(args).is_ok());
    if (!content.empty()) {
      ASSERT_TRUE(on.chunk(encode_base64(content)).is_ok());
    }
  }

  // Reaps every child recorded in a marker file (first word of each line is its pid).
  void reap_all(const std::vector<std::string>& lines) {
    for (const auto& line : lines) EXPECT_TRUE(reap(std::stoi(line.substr(0, line.find(' ')))));
  }

  // No exit request comes in ten times the exit delay.
  void expect_no_exit() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(h().app->exits().empty());
  }

  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv path{"PATH", (tmp.path() / "bin").string()};
  MinisignKey key;
  std::optional<Harness> harness;
};

TEST_F(Install, DebianPackageIsOpenedWithXdgOpenAndTheAppExits) {
  const std::string content = "!<arch>\ndebian-binary";
  download(h(), "pkg.deb", content, sign("pkg.deb", content, key), content.size());
  auto r = h().install();
  ASSERT_TRUE(r.is_ok()) << r.error();
  const std::string file = (update_dir() / "pkg.deb").string();
  EXPECT_EQ(r.value(), file);
  EXPECT_EQ(h().app->wait_for_exits(1), std::vector<int>{0});

  // Installing again starts it once more and asks for a second exit.
  ASSERT_TRUE(h().install().is_ok());
  auto lines = wait_for_lines(opened(), 2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line.substr(line.find(' ') + 1), "1:" + file);
  EXPECT_EQ(h().app->wait_for_exits(2), (std::vector<int>{0, 0}));
  reap_all(lines);
  UpdateFields f = h().fields();
  EXPECT_EQ(f.path, file);
  EXPECT_EQ(f.received, content.size());
}

// A second install whose exit timer fires after the first one has ended the loop and the
// host has gone: the late request reaches nothing (under ASan, a touch of the freed loop fails).
TEST_F(Install, AnExitTimerThatOutlivesTheHostReachesNothing) {
  const std::string content = "package";
  download(h(), "p.deb", content, sign("p.deb", content, key));
  auto queue = std::make_shared<fakes::TaskQueue>();
  auto loop = std::make_unique<fakes::FakeLoop>(queue);
  auto handle = std::make_shared<LoopHandle>(loop.get());
  UpdateSlot& slot = *h().state.get<UpdateSlot>();
  ASSERT_TRUE(install_update(slot, handle, {key.key_line, std::chrono::milliseconds(10)}).is_ok());
  ASSERT_TRUE(install_update(slot, handle, {key.key_line, std::chrono::milliseconds(300)}).is_ok());
  for (int i = 0; i < 200 && queue->size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  queue->run();
  EXPECT_EQ(loop->quits, std::vector<int>{0});
  handle->detach();  // the host ends its loop and goes
  loop.reset();
  handle.reset();  // the second timer holds the last copy
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(queue->size(), 0u);
  reap_all(wait_for_lines(opened(), 2));
}

TEST_F(Install, AppImageIsMadeExecutableAndStartedWithoutArguments) {
  download(h(), "x.AppImage", kScript, sign("x.AppImage", kScript, key));
  ASSERT_EQ(chmod((update_dir() / "x.AppImage").c_str(), 04640), 0);
  auto r = h().install();
  ASSERT_TRUE(r.is_ok()) << r.error();
  struct stat st {};
  ASSERT_EQ(stat((update_dir() / "x.AppImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto lines = wait_for_lines(started(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), (update_dir() / "x.AppImage").string() + " 0");
  EXPECT_EQ(h().app->wait_for_exits(1), std::vector<int>{0});
  reap_all(lines);
}

TEST_F(Install, FailedStartsKeepTheApplicationRunning) {
  // A Windows installer is created without execute permission and cannot run here.
  const std::string exe = "MZ\x90\x00 not for this system";
  download(h(), "Setup.EXE", exe, sign("Setup.EXE", exe, key));
  auto r = h().install();
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");

  const std::string deb = "package";
  download(h(), "p.deb", deb, sign("p.deb", deb, key));
  ScopedEnv no_xdg_open("PATH", (tmp.path() / "nobin").string());
  auto missing = h().install();
  ASSERT_FALSE(missing.is_ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  expect_no_exit();
  EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(Install, LengthChecksComeFirst) {
  const std::string twelve = "twelve bytes";
  struct Case {
    const char* what;
    std::string content;
    std::uint64_t total;
    void (*tamper)(const fs::path& file);
    const char* error;
  } cases[] = {
      {"nothing received", "", 0, nullptr, "incomplete download"},
      {"more than declared", twelve, 10, nullptr, "size mismatch"},
      {"less than declared", twelve.substr(0, 8), 10, nullptr, "size mismatch"},
      {"grown behind the shell's back", twelve, 0, [](const fs::path& f) { std::ofstream(f, std::ios::app) << "x"; },
       "incomplete download"},
      {"shrunk behind the shell's back", twelve, 12, [](const fs::path& f) { fs::resize_file(f, 4); },
       "incomplete download"},
      {"removed", twelve, 12, [](const fs::path& f) { fs::remove(f); }, "incomplete download"},
  };
  for (const auto& c : cases) {
    download(h(), "c.deb", c.content, sign("c.deb", c.content.empty() ? "x" : c.content, key), c.total);
    if (c.tamper) c.tamper(update_dir() / "c.deb");
    auto r = h().install();
    ASSERT_FALSE(r.is_ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  expect_no_exit();
  EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(Install, OnlyAGoodSignatureByTheBuildKeyStartsAnything) {
  MinisignKey other = make_minisign_key(tmp.path() / "keys", "other");
  const std::string content = "the real package";
  std::string flipped = content;
  flipped[3] ^= 0x01;
  const std::string good = sign("s.deb", content, key);
  std::string tampered = good;
  std::size_t tc = tampered.find("\ntrusted comment: ");
  tampered.insert(tampered.find('\n', tc + 1), " file:evil.deb");

  struct Case {
    const char* what;
    std::string streamed;
    std::optional<std::string> sig;
    bool placeholder_build;  // a build whose well-formed key did not sign this file
    const char* error;
  } cases[] = {
      {"flipped byte", flipped, good, false, "bad signature"},
      {"another key", content, sign("s.deb", content, other), false, "bad signature"},
      {"tampered trusted comment", content, tampered, false, "bad signature"},
      {"legacy signature", content, sign("s.deb", content, key, /*legacy=*/true), false, "bad signature"},
      {"malformed", content, "untrusted comment: x\nnot base64\ntrusted comment: y\nzz\n", false, "bad signature"},
      {"signature lines only", content, good.substr(good.find('\n') + 1), false, "bad signature"},
      {"no signature", content, std::nullopt, false, "unsigned installer"},
      {"build with another key", content, good, true, "bad signature"},
  };
  Harness placeholder;
  for (const auto& c : cases) {
    Harness& on = c.placeholder_build ? placeholder : h();
    download(on, "s.deb", c.streamed, c.sig);
    auto r = on.install();
    ASSERT_FALSE(r.is_ok()) << c.what << "\n" << c.sig.value_or("-");
    EXPECT_EQ(r.error(), c.error) << c.what << "\n" << c.sig.value_or("-");
  }
  EXPECT_TRUE(placeholder.app->exits().empty());
  expect_no_exit();

  // The genuine file with its signature goes through, and is the only start.
  download(h(), "s.deb", content, good);
  ASSERT_TRUE(h().install().is_ok());
  EXPECT_EQ(h().app->wait_for_exits(1), std::vector<int>{0});
  auto lines = wait_for_lines(opened(), 1);
  ASSERT_EQ(lines.size(), 1u);
  reap_all(lines);
}

TEST_F(Install, ALargeFileIsHashedInBlocks) {
  // Several read blocks, and a last one that is not full.
  std::string content(3 * 65536 + 1234, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
  const std::string sig = sign("big.deb", content, key);
  download(h(), "big.deb", content, sig, content.size());
  ASSERT_TRUE(h().install().is_ok());
  auto lines = wait_for_lines(opened(), 1);
  ASSERT_EQ(lines.size(), 1u);
  reap_all(lines);
  EXPECT_EQ(h().app->wait_for_exits(1), std::vector<int>{0});
}

TEST_F(Install, AnUnsafeDirectoryAtInstallTimeIsRefused) {
  const std::string content = "package";
  download(h(), "u.deb", content, sign("u.deb", content, key));
  fs::permissions(update_dir(), fs::perms::all);
  EXPECT_EQ(h().install().error(), "unsafe update directory");
  fs::permissions(update_dir(), fs::perms::owner_all);
  // The file itself replaced by a link to a signed copy elsewhere is not followed.
  fs::remove(update_dir() / "u.deb");
  fs::create_symlink(tmp.path() / "src" / "u.deb", update_dir() / "u.deb");
  EXPECT_EQ(h().install().error(), "incomplete download");
  expect_no_exit();
}

}  // namespace
}  // namespace quelt::update
