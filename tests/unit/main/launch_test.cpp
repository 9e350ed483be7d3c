#include "src/main/launch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quelt::shell {
namespace {

TEST(LaunchAction, HelpAndVersionPrintOtherArgumentsAreIgnored) {
  using Kind = LaunchAction::Kind;
  struct Case {
    std::vector<std::string_view> args;
    Kind kind;
    std::string_view text_starts;
  } cases[] = {
      {{}, Kind::run, ""},
      {{"--version"}, Kind::print, "Quelt-plotmark 1.0.0\n"},
      {{"--help"}, Kind::print, "Usage: Quelt-plotmark"},
      {{"-h"}, Kind::print, "Usage: Quelt-plotmark"},
      {{"--url=https://evil.example/", "x"}, Kind::run, ""},
      {{"--verbose", "--version"}, Kind::print, "Quelt-plotmark 1.0.0\n"},
      {{"--versions", "help", "-help"}, Kind::run, ""},
  };
  for (const auto& c : cases) {
    LaunchAction a = launch_action(c.args, "Quelt-plotmark", "1.0.0");
    EXPECT_EQ(a.kind, c.kind) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(a.text.substr(0, c.text_starts.size()), c.text_starts);
  }
  EXPECT_EQ(launch_action({"--version"}, "Quelt-plotmark", "1.0.0").text, "Quelt-plotmark 1.0.0\n");
}

TEST(DmabufRenderer, TurnedOffOnlyForTheNvidiaDriverAndNeverOverTheUsersValue) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "quelt-nvidia";
  std::filesystem::create_directories(dir);
  const std::string present = (dir / "version").string();
  std::ofstream(present) << "NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.104.05\n";
  const std::string absent = (dir / "missing").string();

  EXPECT_TRUE(should_disable_dmabuf_renderer(present, nullptr));
  EXPECT_FALSE(should_disable_dmabuf_renderer(absent, nullptr));
  EXPECT_FALSE(should_disable_dmabuf_renderer(present, "0"));  // the user's choice wins
  EXPECT_FALSE(should_disable_dmabuf_renderer(present, ""));
  EXPECT_FALSE(should_disable_dmabuf_renderer(absent, "1"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quelt::shell
