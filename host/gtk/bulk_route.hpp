#pragma once
// The bulk route of the call channel: calls with large arguments arrive as the body of a POST
// to the host's private scheme, which the engine moves much faster than a script message.
// Such a request counts only with the secret that the host gave the current document's host
// script world; the secret, the method and the web view are checked from the request's head
// before its body is touched, so nothing a page or a frame sends without it is ever read. The
// command name travels in a header too, and the permission check runs before the body is
// read: a refused call's body is not read either.

#include "host/call/result.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace quelt::host {

inline constexpr const char* kBulkScheme = "quelt-ipc";

// What the route needs from the host.
class BulkTarget {
 public:
  virtual ~BulkTarget() = default;
  // The secret of the document shown in view; empty when it has none (or view is not ours).
  virtual std::string_view bulk_token(WebKitWebView* view) = 0;
  // The call path's permission check and command lookup for a call from the document in
  // view: ok, or the refusal the call would get.
  virtual CommandResult bulk_check(WebKitWebView* view, const std::string& command, std::string_view doc_url) = 0;
  // Runs a call from the document in view through the call path, exactly as the message
  // channel does, with the arguments as JSON text or already read.
  virtual CommandResult bulk_call(WebKitWebView* view, const std::string& command, std::string_view args,
                                  std::string_view doc_url) = 0;
  virtual CommandResult bulk_call(WebKitWebView* view, const std::string& command, const Json& args,
                                  std::string_view doc_url) = 0;
};

// A fresh secret: 32 random bytes from the kernel, as hex. Empty if none could be had.
std::string new_bulk_token();

// Registers the scheme on context (secure and CORS-enabled, so the host's world can fetch it
// from any page); target must outlive the context.
void register_bulk_route(WebKitWebContext* context, BulkTarget* target);

}  // namespace quelt::host
