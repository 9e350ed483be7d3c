#pragma once
// Starting external programs directly from an argument vector (never through a shell),
// waiting for them, or handing them to the event loop to be reaped when they end.

#include "common/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelt::process {

// A file descriptor owned for its lifetime.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_;
};

// pipe: the child's stream is one end of a new pipe, and the caller gets the other end
// (Child::in, out, err).
enum class Stdio { inherit, null, pipe };

struct SpawnOptions {
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  // true: a bare name in argv[0] is looked up on PATH; false: argv[0] is a path.
  bool search_path = true;
};

// A started child.
struct Child {
  pid_t pid = -1;
  // This process's ends of the streams spawned with Stdio::pipe: the writing end of the
  // child's standard input, the reading ends of its output and error.
  Fd in, out, err;
};

// Why nothing was started.
struct SpawnError {
  int errnum = 0;         // errno of the failure
  bool nul_byte = false;  // an argument held a NUL byte
};

// Leaves the environment variable name out of the environment of every child that spawn
// starts from now on; this process keeps it. For a variable set for a library of this process
// alone. Called before any thread spawns.
void withhold_from_children(std::string name);

// Starts argv[0] with the arguments argv[1..]. The child gets the standard streams that
// options ask for, no other descriptor of this process, and this process's environment less
// the withheld variables. Never runs a shell.
Result<Child, SpawnError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// Waits for the child to end. Returns its wait status (see <sys/wait.h>), or -1.
int wait(pid_t pid);

// Waits at most limit for the child to end. Its wait status once it has ended (and been
// reaped); nullopt when it is still running after limit, or cannot be waited for.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit);

// Ends a child that is still running (SIGKILL) and reaps it.
void end(pid_t pid);

// True when the wait status says the child exited normally with status 0.
bool exited_zero(int wait_status);

// Gives up the child without waiting for it: the default GLib main context reaps it when it
// ends, so no zombie is left behind. The caller keeps no handle to it.
void release(pid_t pid);

// Like release, for a child that must not outlive this process: it is ended by
// end_bound_children if still running then. on_end, when given, runs on the main context
// once the child has ended and been reaped.
void release_bound(pid_t pid, void (*on_end)(pid_t) = nullptr);

// Whether a child given to release_bound is still running (not yet reaped).
bool bound_child_running(pid_t pid);

// Ends (SIGTERM) every child given to release_bound that is still running: called when the
// process ends.
void end_bound_children();

}  // namespace quelt::process
