#pragma once
// The engine's sandbox for every web process of the application: bubblewrap with a filtered
// D-Bus proxy, turned on for the web context before its first web view exists, unless the
// machine or the session cannot run it (see sandbox/probe.hpp).

#include "call/result.hpp"
#include "sandbox/probe.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <thread>
#include <vector>

namespace quelt::host {

// The D-Bus buses the engine will hand to its D-Bus proxy, found where the engine looks. The
// accessibility bus comes from the environment, then the display, then the session bus's
// accessibility service; that last answer takes a round trip to a service of the session
// (tens of milliseconds for the first call on a connection), so it is asked on a thread of
// its own while the web context is made, and the engine's own question later finds the
// connection ready.
class BusLookup {
 public:
  BusLookup() = default;
  ~BusLookup();  // waits for a question still open
  BusLookup(const BusLookup&) = delete;
  BusLookup& operator=(const BusLookup&) = delete;

  // Reads the environment and the display, and asks the session bus when neither names the
  // accessibility bus. Called once, after the toolkit has started.
  void start();
  // The buses, once the session bus has answered.
  std::vector<sandbox::Bus> finish();

 private:
  std::string session_;
  std::string accessibility_;
  std::thread asking_;
};

// The web process sandbox binds folders under the user's data and cache directories and
// cannot start when one of them lies under a file. A variable naming such a directory is
// dropped (with a line saying so), so that the usual default is used. Called before anything
// has asked for the directories.
void use_only_usable_user_folders();

// Turns the sandbox on for context when the probe finds it can start. When it cannot, writes
// the one warning line to standard error and leaves it off, or, when required, returns that
// line as the start-up error instead. probe has been started; the toolkit has been.
Result<void> confine_web_processes(WebKitWebContext* context, sandbox::Probe& probe,
                                   const std::vector<sandbox::Bus>& buses, bool required);

}  // namespace quelt::host
