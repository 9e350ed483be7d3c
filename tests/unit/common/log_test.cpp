#include "common/log.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quelt::log {
namespace {

// What the code under test writes to standard error, which is a file here (not a terminal,
// so the writer also tries the journal, which a test machine may not have).
std::string stderr_of(void (*write_lines)()) {
  char path[] = "/tmp/quelt-log-test-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  write_lines();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

// Before and after the writer is installed the shell's lines read the same; other messages
// keep GLib's default form.
TEST(Log, TheShellsLinesKeepTheirTextOnStandardError) {
  const auto lines = [] {
    note("saved a download to /tmp/x.csv");
    warning("cannot save x.csv in /tmp: No space left on device");
    error("error while running quelt desktop shell: bad panel origin pattern `x`");
    write(Level::warning, "2027-01-02T16:00:00.000Z load failed: https://h/: refused", "load failed: https://h/: refused",
          {{"QUELT_URL", "https://h/"}});
  };
  const std::string expected =
      "quelt-plotmark: saved a download to /tmp/x.csv\n"
      "quelt-plotmark: cannot save x.csv in /tmp: No space left on device\n"
      "error while running quelt desktop shell: bad panel origin pattern `x`\n"
      "2027-01-02T16:00:00.000Z load failed: https://h/: refused\n";
  EXPECT_EQ(stderr_of(lines), expected);
  install_writer();
  EXPECT_EQ(stderr_of(lines), expected);

  const std::string foreign = stderr_of([] { g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a toolkit message"); });
  EXPECT_NE(foreign.find("Gtk-Message"), std::string::npos) << foreign;
  EXPECT_NE(foreign.find("a toolkit message"), std::string::npos) << foreign;
}

}  // namespace
}  // namespace quelt::log
