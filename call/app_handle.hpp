#pragma once
// The application handle that commands receive: it emits events to pages and asks the
// host to exit. The host implements it over its event loop; tests use a recording one.

#include "call/result.hpp"

#include <string_view>

namespace quelt {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload to every page listening for its name.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // The same with a payload that is already serialised JSON text, for payloads whose member
  // order matters (Json keeps object members sorted by key). A host that sends text to its
  // pages overrides this to pass the text on unchanged; the default parses it and calls emit().
  virtual void emit_serialized(std::string_view event, std::string_view payload_json);

  // Sends an event only to the pages of the window or web view with this label.
  virtual void emit_to(std::string_view target_label, std::string_view event, const Json& payload) = 0;

  // Asks the event loop to end and the process to exit with this code. Callable from any
  // thread. When the loop cannot take the request, runs the host's clean-up and ends the
  // process itself.
  virtual void exit(int code) = 0;
};

}  // namespace quelt
