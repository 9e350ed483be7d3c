#pragma once
// The engine's sandbox for every web process of the application: bubblewrap with a filtered
// D-Bus proxy, turned on for the web context before its first web view exists, unless the
// machine or the session cannot run it (see sandbox/probe.hpp).

#include "host/call/result.hpp"
#include "sandbox/probe.hpp"

#include <webkit2/webkit2.h>

namespace quelt::host {

// Turns the sandbox on for context when the probe finds it can start. When it cannot, writes
// the one warning line to standard error and leaves it off, or, when required, returns that
// line as the start-up error instead. probe has been started; the toolkit has been.
Result<void> confine_web_processes(WebKitWebContext* context, sandbox::Probe& probe, bool required);

}  // namespace quelt::host
