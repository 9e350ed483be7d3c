/*
 * Tests the decision whether the web process sandbox can be used, from its parts up: finding a bus
 * socket's folder, running a child under a time limit, and the probe that gives the verdict. A
 * Probe is started first, which sets off a trial run of bwrap, and then asked to finish with the
 * buses to check. Shell scripts in a temporary folder take the place of bwrap and the D-Bus proxy,
 * so each outcome can be staged. Tests that start children also check that none is left; that
 * check covers the whole process, so a child leaked by one test can fail a later one.
 */
#include "sandbox/probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

namespace quelt::sandbox {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// No child of this process is left, running or unreaped.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/quelt-probe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    req_.bwrap = script("bwrap", "exit 0");
    req_.dbus_proxy = script("xdg-dbus-proxy", "exit 0");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writing an existing name again replaces its content and permissions while the path stays the
  // same. Tests use this to change what bwrap does without touching req_.
  std::string script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
    return path;
  }

  Availability judge(std::vector<Bus> buses = {}, bool engine_disabled = false) {
    Probe probe(req_);
    probe.start();
    return probe.finish(buses, engine_disabled);
  }

  std::string dir_;
  Requirements req_;
};

TEST(SocketFolder, ReadsThePathOfUnixAddressesOnly) {
  // The path key may stand anywhere in the address and ends at a comma:
  // "unix:guid=5b5c,path=/tmp/a/bus" gives "/tmp/a". A socket directly under the root gives "/",
  // not an empty string, which is kept for addresses without a path.
  const std::pair<const char*, const char*> cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000"},
      {"unix:path=/home/u/.cache/at-spi/bus_0,guid=5b5c4d9c", "/home/u/.cache/at-spi"},
      {"unix:guid=5b5c,path=/tmp/a/bus", "/tmp/a"},
      {"unix:path=/bus", "/"},
      {"unix:abstract=/tmp/dbus-XYZ,guid=1", ""},
      {"tcp:host=127.0.0.1,port=4000", ""},
      {"", ""},
  };
  for (auto [address, folder] : cases) EXPECT_EQ(socket_folder(address), folder) << address;
}

TEST(RunBounded, ReportsExitStatusSignalAndFirstErrorLine) {
  RunOutcome exited = run_bounded({"/bin/sh", "-c", "echo out; printf '\\n  first words  \\nsecond\\n' >&2; exit 3"},
                                  milliseconds(5000));
  EXPECT_EQ(exited.kind, RunOutcome::Kind::exited);
  EXPECT_EQ(exited.code, 3);
  // Taken from the error stream, not from "out". The blank first line is skipped and trailing
  // spaces are cut, but leading ones stay.
  EXPECT_EQ(exited.first_line, "  first words");

  RunOutcome killed = run_bounded({"/bin/sh", "-c", "kill -9 $$"}, milliseconds(5000));
  EXPECT_EQ(killed.kind, RunOutcome::Kind::signalled);
  EXPECT_EQ(killed.code, 9);

  // A path, never a search: a bare name is not found.
  RunOutcome missing = run_bounded({"sh", "-c", "exit 0"}, milliseconds(5000));
  EXPECT_EQ(missing.kind, RunOutcome::Kind::not_started);
  // The meaning of code depends on kind: an exit status, a signal number or, here, an errno value.
  EXPECT_EQ(missing.code, ENOENT);
  EXPECT_TRUE(no_children_left());
}

// The end of the error stream must not be taken for the end of the child, which is what the second
// body tries. The exec makes sleep take over the shell's process, so the kill hits the sleeper
// itself.
TEST(RunBounded, KillsAndReapsAChildPastTheLimit) {
  // One that keeps its error stream open, and one that closes it and goes on running.
  for (const char* body : {"exec sleep 10", "exec 2>&-; exec sleep 10"}) {
    auto t0 = Clock::now();
    RunOutcome r = run_bounded({"/bin/sh", "-c", body}, milliseconds(150));
    EXPECT_EQ(r.kind, RunOutcome::Kind::timed_out) << body;
    // Loose enough for a slow machine, yet far below the 10 seconds the child would sleep.
    EXPECT_LT(Clock::now() - t0, milliseconds(3000)) << body;
    EXPECT_TRUE(no_children_left()) << body;
  }
}

TEST_F(ProbeTest, AvailableWhenTheTrialRunSucceedsAndTheBusFoldersExist) {
  // Only the folder has to exist: no socket named bus is ever made in it. The abstract and the
  // empty address have no folder to look for.
  Availability a = judge({{"session bus", "unix:path=" + dir_ + "/bus"}, {"accessibility bus", "unix:abstract=/x"},
                          {"accessibility bus", ""}});
  EXPECT_TRUE(a.available()) << a.reason();
  EXPECT_TRUE(no_children_left());
}

TEST_F(ProbeTest, UnavailableForEveryReasonTheEngineWouldFailOn) {
  const std::string bwrap = req_.bwrap;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<Bus> buses;
    bool engine_disabled;
    std::string reason;
  };
  const std::string gone = dir_ + "/cache/at-spi";
  // Each case breaks one thing and expects the exact reason. The bus cases leave bwrap working, so
  // the folder alone decides, and a plain file in the folder's place counts as missing.
  std::vector<Case> cases = {
      {"bwrap missing", [&] { req_.bwrap = dir_ + "/no-bwrap"; }, {}, false, dir_ + "/no-bwrap is missing"},
      {"proxy not executable", [&] { req_.dbus_proxy = script("proxy", "exit 0", fs::perms::owner_read); }, {}, false,
       dir_ + "/proxy is not executable"},
      {"bwrap refuses with a reason",
       [&] { script("bwrap", "echo 'bwrap: setting up uid map: Permission denied' >&2; exit 1"); }, {}, false,
       "bwrap: setting up uid map: Permission denied"},
      {"bwrap fails silently", [&] { script("bwrap", "exit 1"); }, {}, false,
       bwrap + " failed a trial run with exit status 1"},
      {"bwrap crashes", [&] { script("bwrap", "kill -SEGV $$"); }, {}, false,
       bwrap + " was ended by signal 11 in a trial run"},
      {"bwrap hangs",
       [&] {
         script("bwrap", "exec sleep 10");
         req_.time_limit = milliseconds(100);
       },
       {}, false, bwrap + " did not finish a trial run within 100 ms"},
      {"accessibility bus folder gone", [] {}, {{"accessibility bus", "unix:path=" + gone + "/bus_0,guid=1"}}, false,
       "the folder " + gone + " of the accessibility bus socket is missing"},
      {"session bus folder is a file", [&] { script("run", "exit 0"); }, {{"session bus", "unix:path=" + dir_ + "/run/bus"}},
       false, "the folder " + dir_ + "/run of the session bus socket is missing"},
      {"engine switched off", [] {}, {}, true, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Requirements saved = req_;
    // Puts back a working bwrap before each case, since an earlier one may have overwritten the
    // script. Restoring req_ at the end of the loop brings back only paths and the time limit, not
    // file contents.
    script("bwrap", "exit 0");
    c.arrange();
    Availability a = judge(c.buses, c.engine_disabled);
    EXPECT_FALSE(a.available());
    EXPECT_EQ(a.reason(), c.reason);
    EXPECT_EQ(unavailable_message(a.reason()), "web process sandbox unavailable: " + c.reason);
    EXPECT_TRUE(no_children_left());
    req_ = saved;
  }
}

TEST_F(ProbeTest, TheTrialRunGoesOnUntilJudgedAndIsReapedIfNeverJudged) {
  std::string marker = dir_ + "/ran";
  // The marker appears only after 0.3 seconds, so its presence after finish() shows that the run
  // was waited for.
  script("bwrap", "sleep 0.3; : > '" + marker + "'");
  {
    Probe probe(req_);
    auto t0 = Clock::now();
    probe.start();
    // 200 ms is less than the script's own 300 ms, so a start() that waited would fail here.
    EXPECT_LT(Clock::now() - t0, milliseconds(200));  // start() does not wait for it
    EXPECT_TRUE(probe.finish({}, false).available());
    EXPECT_TRUE(fs::exists(marker));
  }
  script("bwrap", "exec sleep 10");
  {
    // Goes out of scope without finish(), so its destructor has to end and reap a child that would
    // otherwise sleep for 10 seconds.
    Probe probe(req_);
    probe.start();
  }
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace quelt::sandbox
