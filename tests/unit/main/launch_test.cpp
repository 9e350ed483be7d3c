#include "src/main/launch.hpp"

#include "common/process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quelt::shell {
namespace {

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

// The environment of a program the shell starts, as `env` prints it.
std::string child_environment() {
  auto child = process::spawn({"env"}, {.out = process::Stdio::pipe});
  if (!child) return "spawn failed";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(child.value().out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  process::wait(child.value().pid);
  return out;
}

TEST(DmabufRenderer, TheVariableTheShellSetsReachesNoProgramItStarts) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "quelt-nvidia-env";
  std::filesystem::create_directories(dir);
  const std::string present = (dir / "version").string();
  std::ofstream(present) << "NVRM version\n";

  // The user's own value stays, for the shell and for what it starts.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  prepare_engine_environment(present);
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_NE(("\n" + child_environment()).find("\nWEBKIT_DISABLE_DMABUF_RENDERER=0\n"), std::string::npos);

  // Set by the shell: the engine in this process has it, no child does; other variables pass.
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ::setenv("QUELT_TEST_PASSED_ON", "yes", 1);
  prepare_engine_environment(present);
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  const std::string env = "\n" + child_environment();
  EXPECT_EQ(env.find("WEBKIT_DISABLE_DMABUF_RENDERER"), std::string::npos) << env;
  EXPECT_NE(env.find("\nQUELT_TEST_PASSED_ON=yes\n"), std::string::npos) << env;
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ::unsetenv("QUELT_TEST_PASSED_ON");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quelt::shell
