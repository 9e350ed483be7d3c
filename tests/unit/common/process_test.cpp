#include "common/process.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

namespace quelt::process {
namespace {

TEST(Spawn, RunsDirectlyWithoutAShell) {
  // A shell would expand the variable and the glob; started directly, echo prints them as is.
  char tmpl[] = "/tmp/quelt-spawn-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string out = std::string(tmpl) + "/out";
  auto r = spawn({"sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3\"", "sh", "$HOME", "*", out}, {});
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(exited_zero(wait(r.value().pid)));
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(text, "$HOME|*");
  std::remove(out.c_str());
  rmdir(tmpl);
}

TEST(Spawn, ReportsMissingProgramsAndNulBytes) {
  auto missing = spawn({"quelt-no-such-program-anywhere"}, {});
  EXPECT_FALSE(missing.is_ok());
  EXPECT_EQ(missing.error().errnum, ENOENT);
  char path[] = "/tmp/quelt-noexec-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);  // mode 0600: no execute bit for anyone, so even root may not run it
  auto not_exec = spawn({path}, {.search_path = false});
  EXPECT_FALSE(not_exec.is_ok());
  EXPECT_EQ(not_exec.error().errnum, EACCES);
  std::remove(path);
  auto nul = spawn({"echo", std::string("a\0b", 3)}, {});
  EXPECT_FALSE(nul.is_ok());
  EXPECT_TRUE(nul.error().nul_byte);
}

TEST(Spawn, ExitStatusAndSignals) {
  EXPECT_TRUE(exited_zero(wait(spawn({"true"}, {}).value().pid)));
  EXPECT_FALSE(exited_zero(wait(spawn({"false"}, {}).value().pid)));
  auto r = spawn({"sh", "-c", "kill -TERM $$"}, {});
  int st = wait(r.value().pid);
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_FALSE(exited_zero(st));
}

std::string read_all(const Fd& fd) {
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

TEST(Spawn, PipesReachTheChildAndNothingElse) {
  // The child reads its input and says what it read on both outputs; the pipes' other ends
  // stay with this process only, so each read sees end-of-file once the child is done.
  auto r = spawn({"sh", "-c", "read line; echo \"out:$line\"; echo \"err:$line\" >&2"},
                 {.in = Stdio::pipe, .out = Stdio::pipe, .err = Stdio::pipe});
  ASSERT_TRUE(r.is_ok());
  ASSERT_EQ(::write(r.value().in.get(), "hello\n", 6), 6);
  r.value().in.reset();
  EXPECT_EQ(read_all(r.value().out), "out:hello\n");
  EXPECT_EQ(read_all(r.value().err), "err:hello\n");
  EXPECT_TRUE(exited_zero(wait(r.value().pid)));

  // A child that does not start leaves no pipe end behind: its ends close with the result.
  auto failed = spawn({"quelt-no-such-program-anywhere"}, {.err = Stdio::pipe});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().errnum, ENOENT);
}

TEST(WaitFor, GivesUpAtTheLimitAndEndReapsTheChild) {
  auto slow = spawn({"sleep", "30"}, {});
  ASSERT_TRUE(slow.is_ok());
  EXPECT_EQ(wait_for(slow.value().pid, std::chrono::milliseconds(100)), std::nullopt);
  end(slow.value().pid);
  errno = 0;
  EXPECT_EQ(::waitpid(slow.value().pid, nullptr, WNOHANG), -1);  // reaped already
  EXPECT_EQ(errno, ECHILD);

  auto quick = spawn({"sh", "-c", "exit 3"}, {});
  std::optional<int> st = wait_for(quick.value().pid, std::chrono::seconds(20));
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 3);
  EXPECT_EQ(wait_for(quick.value().pid, std::chrono::milliseconds(10)), std::nullopt);  // no such child now
}

TEST(Release, ReleasedChildrenAreReapedByTheLoop) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 50; ++i) {
    auto r = spawn({"true"}, {.out = Stdio::null});
    ASSERT_TRUE(r.is_ok());
    release(r.value().pid);
    pids.push_back(r.value().pid);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A child that has ended but is not reaped stays in /proc as a zombie.
  auto still_there = [&] {
    int n = 0;
    for (pid_t p : pids) n += access(("/proc/" + std::to_string(p)).c_str(), F_OK) == 0;
    return n;
  };
  while (still_there() > 0 && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(still_there(), 0);
}

}  // namespace
}  // namespace quelt::process
