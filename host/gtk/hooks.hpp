#pragma once
// Extension points for the test host only: it routes the engine through a local proxy,
// trusts a test certificate and runs scripts in loaded pages. The shipped program passes none.

#include <webkit2/webkit2.h>

#include <string>

namespace quelt::host {

class Hooks {
 public:
  virtual ~Hooks() = default;
  // Called once, after the host made its web context and before any web view exists.
  virtual void configure_context(WebKitWebContext* context, WebKitWebsiteDataManager* data) {}
  // The memory limit of each web process in MiB, given the one the host chose.
  virtual unsigned web_memory_limit_mib(unsigned chosen) { return chosen; }
  // Called for every web view before it loads anything.
  virtual void web_view_created(const std::string& label, WebKitWebView* view, WebKitUserContentManager* content) {}
};

}  // namespace quelt::host
