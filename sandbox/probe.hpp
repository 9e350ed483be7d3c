#pragma once
// Whether the engine's web process sandbox can start on this machine and in this session,
// judged at start-up from what can be observed: the two programs the engine runs by fixed
// paths, a trial run of bwrap asking for the namespaces the engine asks for, and the folders
// of the D-Bus sockets that the engine mounts into its D-Bus proxy's sandbox. The engine
// itself does not fall back when one of these is missing: it aborts the whole program.
//
// The trial run is started early (Probe::start) and judged later (Probe::finish), so that it
// runs while the toolkit starts.

#include "common/process.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::sandbox {

// The result of the check: available, or not with the reason why.
class Availability {
 public:
  static Availability yes() { return Availability(true, {}); }
  static Availability no(std::string reason) { return Availability(false, std::move(reason)); }

  bool available() const { return available_; }
  const std::string& reason() const { return reason_; }

 private:
  Availability(bool available, std::string reason) : available_(available), reason_(std::move(reason)) {}
  bool available_;
  std::string reason_;
};

// The line written to standard error when the sandbox cannot be used.
std::string unavailable_message(std::string_view reason);

// A D-Bus bus whose socket the engine mounts: what it is called in a message, and its
// address as the engine reads it (empty: none).
struct Bus {
  std::string name;
  std::string address;
};

struct Requirements {
  // The engine runs both programs by these paths, whatever the search path says.
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  // The longest the trial run may take before it counts as failed.
  std::chrono::milliseconds time_limit{2000};
};

// The folder that holds the socket of a D-Bus address, read as the engine reads it: an
// address of the unix transport with a path= key; the path runs to the next comma. Empty
// for every other address (abstract sockets, TCP), which needs no folder.
std::string socket_folder(std::string_view address);

// What a finished (or abandoned) child did.
struct RunOutcome {
  enum class Kind { exited, signalled, timed_out, not_started };
  Kind kind = Kind::not_started;
  int code = 0;             // exit status, signal number, or errno of the failed start
  std::string first_line;   // the first non-empty line it wrote to standard error
};

// Runs argv (argv[0] a path, no search, no shell) with standard input and output on the
// null device and standard error read back, for at most limit. A child still running then
// is killed. The child is always reaped before this returns.
RunOutcome run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The trial run of bwrap, started at once and judged by finish().
class Probe {
 public:
  explicit Probe(Requirements r = {});
  ~Probe();  // kills and reaps a trial run that finish() was not asked to judge
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Starts the trial run unless the programs are missing. Called once.
  void start();
  // The judgement over the programs, the trial run and the buses' folders. engine_disabled
  // is the engine's own switch for turning its sandbox off, read from the environment.
  Availability finish(const std::vector<Bus>& buses, bool engine_disabled);

 private:
  Requirements req_;
  std::string missing_;  // the reason when a program is missing
  pid_t pid_ = -1;
  process::Fd err_;  // the trial run's standard error
  int start_error_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quelt::sandbox
