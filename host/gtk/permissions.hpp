#pragma once
// The engine glue of the permission policy (host/desktop/permissions.hpp): the web views'
// permission requests and permissions.query() answers, the question to the user in a small
// dialog, and the notification permissions each new web process starts with.

#include "host/desktop/navigation.hpp"
#include "host/gtk/window_controller.hpp"

#include <memory>
#include <string>

namespace quelt::host {

// Installs the policy on context, with the user's answers kept in the file at store_path.
// Every window of the context then follows it once attach_permission_requests is called.
void attach_permission_policy(WebKitWebContext* context, std::shared_ptr<const desktop::Origins> origins,
                              std::string store_path);

// Answers the permission requests and queries of the window's view under its context's
// policy. Without a policy on the context, the engine's defaults stay.
void attach_permission_requests(WindowController& window);

}  // namespace quelt::host
