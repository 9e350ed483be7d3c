#pragma once
// The bulk route of the call channel: calls with large arguments arrive as the body of a POST
// to the host's private scheme, which the engine moves much faster than a script message.
// Such a request counts only with the secret that the host gave the current document's host
// script world; the secret, the method and the web view are checked from the request's head
// before its body is touched, so nothing a page or a frame sends without it is ever read. The
// call's head (call/frame.hpp) travels in a header too, and the permission check runs
// before the body is read: a refused call's body is not read either.
//
// An answer's body is one line of the events that the call emitted for the document (and any
// it had not been sent yet), [[name, payload text], ...] or nothing, then the call's reply
// text: the events arrive ahead of the answer, with no message of their own.

#include "call/frame.hpp"
#include "call/function_ref.hpp"
#include "call/result.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace quelt::host {

// Reads a call's body, once the call has passed the permission check; nullopt when it
// cannot be read.
using ReadBody = FunctionRef<std::optional<Body>()>;

// What the route needs from the host.
class BulkTarget {
 public:
  virtual ~BulkTarget() = default;
  // The secret of the document shown in view; empty when it has none (or view is not ours).
  virtual std::string_view bulk_token(WebKitWebView* view) = 0;
  // Runs a call from the document in view through the call path, exactly as the message
  // route does.
  virtual CommandResult call(WebKitWebView* view, const FrameHead& head, ReadBody read_body) = 0;
  // The same, and the events for that document that were held or emitted meanwhile go into
  // events (the JSON text [[name, payload text], ...], empty when none) instead of to the
  // document's standing request for events: they travel with the call's answer.
  virtual CommandResult call_with_events(WebKitWebView* view, const FrameHead& head, ReadBody read_body,
                                         std::string& events) = 0;
};

// A fresh secret: 32 random bytes from the kernel, as hex. Empty if none could be had.
std::string new_bulk_token();

// Registers the scheme on context (secure and CORS-enabled, so the host's world can fetch it
// from any page); target must outlive the context.
void register_bulk_route(WebKitWebContext* context, BulkTarget* target);

}  // namespace quelt::host
