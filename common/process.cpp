#include "common/process.hpp"

#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <thread>
#include <vector>
#include <unistd.h>

extern char** environ;

namespace quelt::process {

namespace {

// posix_spawn_file_actions_t and posix_spawnattr_t owned for one spawn.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

std::vector<std::string>& withheld() {
  static std::vector<std::string> names;
  return names;
}

// Whether the environment entry "NAME=value" is of a withheld variable.
bool is_withheld(std::string_view entry) {
  for (const std::string& name : withheld()) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

}  // namespace

void withhold_from_children(std::string name) { withheld().push_back(std::move(name)); }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Child, SpawnError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  using Started = Result<Child, SpawnError>;
  if (argv.empty()) return Started::error({EINVAL});
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return Started::error({EINVAL, true});
    cargv.push_back(const_cast<char*>(a.c_str()));
  }
  cargv.push_back(nullptr);

  FileActions actions;
  // The child's ends of its pipes, closed here once it has started (or failed to).
  Fd child_ends[3];
  Child child;
  Fd* our_ends[3] = {&child.in, &child.out, &child.err};
  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::null) {
      posix_spawn_file_actions_addopen(&actions.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[fd] == Stdio::pipe) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return Started::error({errno});
      // ends[0] reads, ends[1] writes; the child writes its output and reads its input.
      Fd reading(ends[0]), writing(ends[1]);
      child_ends[fd] = fd == 0 ? std::move(reading) : std::move(writing);
      *our_ends[fd] = fd == 0 ? std::move(writing) : std::move(reading);
      posix_spawn_file_actions_adddup2(&actions.fa, child_ends[fd].get(), fd);
    }
  }
  // The toolkit and the engine hold descriptors of their own; none of them reaches a child.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);

  // Children start with the default signal mask and dispositions, whatever the loop set.
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char** envp = environ;
  std::vector<char*> kept;
  if (!withheld().empty()) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (!is_withheld(*e)) kept.push_back(*e);
    }
    kept.push_back(nullptr);
    envp = kept.data();
  }

  pid_t pid = -1;
  int rc = options.search_path ? posix_spawnp(&pid, cargv[0], &actions.fa, &attr.attr, cargv.data(), envp)
                               : posix_spawn(&pid, cargv[0], &actions.fa, &attr.attr, cargv.data(), envp);
  if (rc != 0) return Started::error({rc});  // this process's pipe ends close with child
  child.pid = pid;
  return Started::ok(std::move(child));
}

int wait(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A descriptor of the child becomes readable when it ends; where the kernel has none, the
  // child is asked after at short intervals.
  const Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (r < 0 || left.count() <= 0) return std::nullopt;
    if (fd.get() >= 0) {
      pollfd p{fd.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  (void)wait(pid);
}

bool exited_zero(int wait_status) {
  return wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

void release(pid_t pid) {
  // GLib reaps the child when it ends and then calls us; nothing is left to do there.
  g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
}

namespace {

struct Bound {
  pid_t pid;
  void (*on_end)(pid_t);
};

// The children given to release_bound, touched only on the main context's thread.
std::vector<Bound>& bound_children() {
  static std::vector<Bound> children;
  return children;
}

}  // namespace

void release_bound(pid_t pid, void (*on_end)(pid_t)) {
  bound_children().push_back({pid, on_end});
  g_child_watch_add(pid, [](GPid p, gint, gpointer) {
    g_spawn_close_pid(p);
    auto& children = bound_children();
    auto it = std::find_if(children.begin(), children.end(), [p](const Bound& b) { return b.pid == p; });
    if (it == children.end()) return;
    void (*on_end)(pid_t) = it->on_end;
    children.erase(it);
    if (on_end != nullptr) on_end(p);
  }, nullptr);
}

bool bound_child_running(pid_t pid) {
  const auto& children = bound_children();
  return std::any_of(children.begin(), children.end(), [pid](const Bound& b) { return b.pid == pid; });
}

void end_bound_children() {
  for (const Bound& b : bound_children()) ::kill(b.pid, SIGTERM);
}

}  // namespace quelt::process
