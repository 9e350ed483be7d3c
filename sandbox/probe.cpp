#include "sandbox/probe.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <thread>

namespace quelt::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

using process::Fd;

// Starts argv (argv[0] a path) with its standard error on a pipe, the rest on the null device.
Result<process::Child, process::SpawnError> spawn_reading_stderr(const std::vector<std::string>& argv) {
  return process::spawn(argv, {.in = process::Stdio::null,
                               .out = process::Stdio::null,
                               .err = process::Stdio::pipe,
                               .search_path = false});
}

std::string first_line(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty()) return line;
    pos = end + 1;
  }
  return {};
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the child's standard error until it closes or the deadline passes, then reaps the
// child, killing it first if it is still running at the deadline. Closes err_fd.
RunOutcome collect(pid_t pid, Fd err, Clock::time_point deadline) {
  std::string text;
  char buf[512];
  while (err.get() >= 0) {
    pollfd p{err.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the deadline passed
    ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed: the child (and whatever it started) is done with it
    if (text.size() < 4096) text.append(buf, static_cast<std::size_t>(n));
  }
  err.reset();

  RunOutcome out;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // not ours to reap any more; nothing more can be known
      out.kind = RunOutcome::Kind::not_started;
      out.code = errno;
      return out;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      out.kind = RunOutcome::Kind::timed_out;
      out.first_line = first_line(text);
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  out.first_line = first_line(text);
  if (WIFEXITED(status)) {
    out.kind = RunOutcome::Kind::exited;
    out.code = WEXITSTATUS(status);
  } else {
    out.kind = RunOutcome::Kind::signalled;
    out.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return out;
}

// Why path cannot be run, or empty when it can.
std::string program_problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + " is missing";
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return path + " is not executable";
  return {};
}

// The trial run: bwrap asking for the namespaces and mounts the engine asks for its web
// process, around bwrap itself printing its version. That program is named by its path, which
// the read-only root holds, so the search path (which may lack /usr/bin) plays no part.
std::vector<std::string> trial_command(const std::string& bwrap) {
  return {bwrap,     "--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-ipc", "--unshare-net",
          "--ro-bind", "/",              "/",             "--dev",         "/dev",          "--proc",
          "/proc",   "--",               bwrap,           "--version"};
}

}  // namespace

std::string unavailable_message(std::string_view reason) {
  return "web process sandbox unavailable: " + std::string(reason);
}

std::string socket_folder(std::string_view address) {
  if (address.substr(0, 5) != "unix:") return {};
  std::size_t at = address.find("path=");
  if (at == std::string_view::npos) return {};
  std::string_view path = address.substr(at + 5);
  path = path.substr(0, path.find(','));
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

RunOutcome run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto s = spawn_reading_stderr(argv);
  if (!s) {
    RunOutcome out;
    out.kind = RunOutcome::Kind::not_started;
    out.code = s.error().errnum;
    return out;
  }
  return collect(s.value().pid, std::move(s.value().err), Clock::now() + limit);
}

Probe::Probe(Requirements r) : req_(std::move(r)) {}

Probe::~Probe() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    collect(pid_, std::move(err_), Clock::now());
  }
}

void Probe::start() {
  missing_ = program_problem(req_.bwrap);
  if (missing_.empty()) missing_ = program_problem(req_.dbus_proxy);
  if (!missing_.empty()) return;
  deadline_ = Clock::now() + req_.time_limit;
  auto s = spawn_reading_stderr(trial_command(req_.bwrap));
  if (!s) {
    start_error_ = s.error().errnum;
    return;
  }
  start_error_ = 0;
  pid_ = s.value().pid;
  err_ = std::move(s.value().err);
}

Availability Probe::finish(const std::vector<Bus>& buses, bool engine_disabled) {
  RunOutcome trial;
  if (pid_ > 0) {
    trial = collect(std::exchange(pid_, -1), std::move(err_), deadline_);
  } else {
    trial.kind = RunOutcome::Kind::not_started;
    trial.code = start_error_;
  }

  if (engine_disabled) return Availability::no("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
  if (!missing_.empty()) return Availability::no(missing_);
  const std::string& bwrap = req_.bwrap;
  switch (trial.kind) {
    case RunOutcome::Kind::not_started:
      return Availability::no("cannot start " + bwrap + ": " + std::strerror(trial.code));
    case RunOutcome::Kind::timed_out:
      return Availability::no(bwrap + " did not finish a trial run within " +
                              std::to_string(req_.time_limit.count()) + " ms");
    case RunOutcome::Kind::signalled:
      return Availability::no(bwrap + " was ended by signal " + std::to_string(trial.code) + " in a trial run");
    case RunOutcome::Kind::exited:
      if (trial.code != 0) {
        return Availability::no(!trial.first_line.empty()
                                    ? trial.first_line
                                    : bwrap + " failed a trial run with exit status " + std::to_string(trial.code));
      }
      break;
  }
  for (const Bus& bus : buses) {
    std::string folder = socket_folder(bus.address);
    if (folder.empty()) continue;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Availability::no("the folder " + folder + " of the " + bus.name + " socket is missing");
    }
  }
  return Availability::yes();
}

}  // namespace quelt::sandbox
