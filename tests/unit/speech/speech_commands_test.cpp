// The speech commands through the real call path, against the real `which` and a recording
// stand-in for `spd-say` on a search path that the test controls.

#include "call/dispatcher.hpp"
#include "common/process.hpp"
#include "speech/speech_commands.hpp"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quelt {
namespace {

using Argv = std::vector<std::string>;
using Runs = std::vector<Argv>;

constexpr const char* end_of_run = "<end of run>";

// Appends its arguments, one per line, and an end-of-run line to the file named by
// QUELT_FAKE_SPD_LOG, in one write. Without that variable it does nothing.
constexpr const char* recording_spd_say = R"(#!/bin/sh
[ -n "$QUELT_FAKE_SPD_LOG" ] || exit 0
record=
for a in "$@"; do
  record="$record$a
"
done
printf '%s<end of run>\n' "$record" >> "$QUELT_FAKE_SPD_LOG"
)";

class AllowAll : public Authorizer {
 public:
  bool allows(std::string_view, const Caller&) const override { return true; }
};

// Children of this process, whether running or ended and not yet reaped.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    // A process that ends while it is read fails the read (ESRCH); getline, unlike reading
    // through a stream buffer iterator, turns that into a failed stream instead of throwing.
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

void iterate_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quelt-speech-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/runs.log";
    ASSERT_EQ(symlink("/usr/bin/which", (dir_ + "/which").c_str()), 0);
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    setenv("PATH", dir_.c_str(), 1);
    setenv("QUELT_FAKE_SPD_LOG", log_.c_str(), 1);
    speech::reset_availability_cache_for_testing();
    CommandGroup group;
    add_speech_commands(group);
    dispatcher_.emplace(command_table({group}), std::make_shared<AllowAll>(), state_, nullptr);
  }

  void TearDown() override {
    reap_all();
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("QUELT_FAKE_SPD_LOG");
    std::remove(log_.c_str());
    std::remove((dir_ + "/spd-say").c_str());
    std::remove((dir_ + "/which").c_str());
    rmdir(dir_.c_str());
  }

  void install_spd_say(const char* script = recording_spd_say) {
    std::ofstream((dir_ + "/spd-say").c_str()) << script;
    ASSERT_EQ(chmod((dir_ + "/spd-say").c_str(), 0755), 0);
  }
  void remove_spd_say() { ASSERT_EQ(std::remove((dir_ + "/spd-say").c_str()), 0); }

  CommandResult call(std::string_view command, const Json& args = Json::object()) {
    return dispatcher_->dispatch(command, args, Caller{"main", "main", "https://app.quelt.io/app/plotmark"});
  }

  Runs runs() const {
    Runs out;
    std::ifstream f(log_);
    Argv current;
    for (std::string line; std::getline(f, line);) {
      if (line == end_of_run) {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return out;
  }

  // The speech process is not waited for: let it finish and be reaped by the loop. The
  // deadline only keeps a broken build from hanging; the caller checks what was recorded.
  Runs wait_for_runs(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Runs r = runs();
    while (r.size() < n && std::chrono::steady_clock::now() < deadline) {
      iterate_main_context();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      r = runs();
    }
    return r;
  }

  void reap_all() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!children().empty() && std::chrono::steady_clock::now() < deadline) {
      iterate_main_context();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Nothing was started after the probe: no child is left, running or unreaped, and none
  // that already ended wrote a record (a stand-in writes before it exits).
  void expect_nothing_ran() {
    EXPECT_TRUE(children().empty());
    EXPECT_TRUE(runs().empty());
  }

  std::string dir_;
  std::string log_;
  std::string saved_path_;
  StateRegistry state_;
  std::optional<Dispatcher> dispatcher_;
};

void expect_null(const CommandResult& r) {
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
}

void expect_error(const CommandResult& r, const std::string& message) {
  ASSERT_FALSE(r.is_ok()) << r.value();
  EXPECT_EQ(r.error(), message);
}

TEST_F(SpeechCommands, WithoutSpdSayNothingIsAvailable) {
  CommandResult available = call("tts_available");
  ASSERT_TRUE(available.is_ok());
  EXPECT_EQ(available.value(), Json(false));
  // The probe comes before the blank test.
  expect_error(call("tts_speak", {{"text", "   "}}), "no tts backend");
  expect_error(call("tts_speak", {{"text", "hello"}, {"lang", "fa-IR"}, {"rate", 1.0}}), "no tts backend");
  expect_null(call("tts_stop"));
  expect_nothing_ran();
}

TEST_F(SpeechCommands, AvailabilityKeepsAFirstTrue) {
  install_spd_say();
  EXPECT_EQ(call("tts_available").value(), Json(true));
  remove_spd_say();
  EXPECT_EQ(call("tts_available").value(), Json(true));
  // The other commands look again on every call.
  expect_error(call("tts_speak", {{"text", "hello"}}), "no tts backend");
  expect_null(call("tts_stop"));
  expect_nothing_ran();
}

TEST_F(SpeechCommands, AvailabilityKeepsAFirstFalse) {
  EXPECT_EQ(call("tts_available").value(), Json(false));
  install_spd_say();
  EXPECT_EQ(call("tts_available").value(), Json(false));
  expect_null(call("tts_stop", {{"ignored", 1}}));
  // The cancel run is waited for, so it is recorded by the time the command returns.
  EXPECT_EQ(runs(), (Runs{{"-C"}}));
}

TEST_F(SpeechCommands, SpeakCancelsThenStartsTheSpeechProcess) {
  install_spd_say();
  expect_null(call("tts_speak", {{"text", "hello"}, {"lang", "fa-IR"}, {"rate", 1.0}}));
  EXPECT_EQ(wait_for_runs(2), (Runs{{"-C"}, {"-r", "0", "-l", "fa", "-w", "--", "hello"}}));
}

TEST_F(SpeechCommands, SpeakPassesDecodedArgumentsToTheSpeechProcess) {
  install_spd_say();
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "a\xD8\xA8";  // 500 values, U+0628 in two bytes
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "a\xD8\xA8";
  struct Case {
    Json args;
    Argv expected;
  };
  const Case cases[] = {
      {{{"text", "  hello  "}}, {"-r", "0", "-w", "--", "  hello  "}},
      {{{"text", "-C"}, {"lang", "en_US"}, {"rate", 1}}, {"-r", "0", "-l", "en", "-w", "--", "-C"}},
      {{{"text", "--help"}, {"lang", "-x"}, {"rate", 0.05}}, {"-r", "-90", "-l", "", "-w", "--", "--help"}},
      {{{"text", "-e"}, {"lang", ""}, {"rate", 3}}, {"-r", "100", "-l", "", "-w", "--", "-e"}},
      {{{"text", "hi"}, {"lang", nullptr}, {"rate", nullptr}}, {"-r", "0", "-w", "--", "hi"}},
      {{{"text", "hi"}, {"rate", 1.234}}, {"-r", "23", "-w", "--", "hi"}},
      {{{"text", long_text}, {"lang", "fa-IR"}}, {"-r", "0", "-l", "fa", "-w", "--", cut}},
  };
  for (const Case& c : cases) {
    std::remove(log_.c_str());
    expect_null(call("tts_speak", c.args));
    Runs r = wait_for_runs(2);
    ASSERT_EQ(r.size(), 2u) << c.args;
    EXPECT_EQ(r[0], (Argv{"-C"})) << c.args;
    EXPECT_EQ(r[1], c.expected) << c.args;
  }
}

TEST_F(SpeechCommands, BlankTextRunsNothing) {
  install_spd_say();
  for (const char* text : {"", "    ", " \t\n", "\xE3\x80\x80 \xC2\x85"}) {
    expect_null(call("tts_speak", {{"text", text}, {"lang", "fa-IR"}, {"rate", 1.0}}));
  }
  // Blank within the first 400 values; what follows is cut away.
  expect_null(call("tts_speak", {{"text", std::string(400, ' ') + "hello"}}));
  expect_nothing_ran();
}

TEST_F(SpeechCommands, ArgumentErrorsComeFromTheCallPath) {
  install_spd_say();
  expect_error(call("tts_speak", {{"lang", "fa-IR"}}),
               "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
  expect_error(call("tts_speak", {{"text", 5}}),
               "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string");
  expect_error(call("tts_speak", {{"text", "hi"}, {"lang", true}}),
               "invalid args `lang` for command `tts_speak`: invalid type: boolean `true`, expected a string");
  expect_error(call("tts_speak", {{"text", "hi"}, {"rate", "fast"}}),
               "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected a number");
  expect_nothing_ran();
}

TEST_F(SpeechCommands, NulInAnArgumentIsRefusedBeforeTheSpeechProcess) {
  install_spd_say();
  const Json refused[] = {
      {{"text", std::string("a\0b", 3)}},
      {{"text", "hi"}, {"lang", std::string("f\0a-IR", 6)}},
  };
  for (const Json& args : refused) {
    std::remove(log_.c_str());
    expect_error(call("tts_speak", args), "nul byte found in provided data");
    // Speech in progress was cancelled first; no speech process was started.
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(runs(), (Runs{{"-C"}}));
  }
  // A NUL that the cut or the primary language leaves out does no harm.
  std::remove(log_.c_str());
  expect_null(call("tts_speak", {{"text", std::string(400, 'x') + std::string(1, '\0')},
                                 {"lang", std::string("fa-\0", 4)}}));
  Runs r = wait_for_runs(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], (Argv{"-r", "0", "-l", "fa", "-w", "--", std::string(400, 'x')}));
}

TEST_F(SpeechCommands, StartFailureGivesTheSystemsText) {
  // Found by `which`, but the system cannot start it.
  install_spd_say("#!/nonexistent/interpreter\n");
  expect_error(call("tts_speak", {{"text", "hello"}}), os_error_text(ENOENT));
  expect_null(call("tts_stop"));
  EXPECT_TRUE(children().empty());
}

// A speech service that hangs while a file `hang` exists: every run records itself and then
// waits on it, as spd-say waits on a speech-dispatcher that does not answer.
constexpr const char* hanging_spd_say = R"(
[ -e "${0%/*}/hang" ] && exec /bin/sleep 30
exit 0
)";

// One wait of the limit, then no call waits for the hung service again and no more than one
// speech process waits on it; once the service answers, the cancel run is waited for again;
// every process still waiting ends with the shell.
TEST_F(SpeechCommands, AHungServiceIsWaitedForOnceAndItsProcessesEndWithTheShell) {
  using std::chrono::milliseconds;
  constexpr milliseconds limit{300};
  CommandGroup group;
  add_speech_commands(group, limit);
  Dispatcher short_limit(command_table({group}), std::make_shared<AllowAll>(), state_, nullptr);
  auto timed = [&](std::string_view command, const Json& args) {
    auto start = std::chrono::steady_clock::now();
    CommandResult r = short_limit.dispatch(command, args, Caller{"main", "main", "https://app.quelt.io/"});
    EXPECT_TRUE(r.is_ok()) << r.error();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  };
  install_spd_say((std::string(recording_spd_say) + hanging_spd_say).c_str());
  std::ofstream(dir_ + "/hang") << "";
  speech::reset_service_state_for_testing();

  EXPECT_GE(timed("tts_speak", {{"text", "one"}}), limit);
  std::size_t started = 2;  // the cancel run and the first speech
  EXPECT_EQ(wait_for_runs(started).size(), started);
  for (const char* text : {"two", "three", "four", "five"}) {
    EXPECT_LT(timed("tts_speak", {{"text", text}}), limit / 2) << text;
    // Each speech process has recorded itself before the next call may end it: on a loaded
    // machine it may not have run its first line yet.
    EXPECT_EQ(wait_for_runs(++started).size(), started) << text;
    EXPECT_LT(timed("tts_stop", Json::object()), limit / 2) << text;
  }
  std::this_thread::sleep_for(milliseconds(100));
  iterate_main_context();
  EXPECT_LE(children().size(), 2u) << "the hung cancel run and the last speech process at most";
  // Only the first call ran a cancel run; each speak started its speech process.
  Runs r = runs();
  EXPECT_EQ(std::count(r.begin(), r.end(), Argv{"-C"}), 1);
  EXPECT_EQ(r.size(), 6u);

  // The service answers again once the hung cancel run is through.
  std::remove((dir_ + "/hang").c_str());
  for (pid_t child : children()) kill(child, SIGTERM);
  reap_all();
  timed("tts_stop", Json::object());
  r = runs();
  EXPECT_EQ(std::count(r.begin(), r.end(), Argv{"-C"}), 2);

  std::ofstream(dir_ + "/hang") << "";
  timed("tts_speak", {{"text", "six"}});
  ASSERT_FALSE(children().empty());
  process::end_bound_children();
  reap_all();
  EXPECT_EQ(children(), std::vector<pid_t>{});
  std::remove((dir_ + "/hang").c_str());
}

TEST_F(SpeechCommands, AThousandSpeechProcessesLeaveNoZombie) {
  install_spd_say();
  unsetenv("QUELT_FAKE_SPD_LOG");
  for (int i = 0; i < 1000; ++i) {
    CommandResult r = call("tts_speak", {{"text", "hello"}, {"lang", "fa-IR"}, {"rate", 1.0}});
    ASSERT_TRUE(r.is_ok()) << "call " << i << ": " << r.error();
  }
  reap_all();
  EXPECT_EQ(children(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace quelt
