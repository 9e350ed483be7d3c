#pragma once
// The application handle over the host's event loop. Commands hand copies of it to threads
// and queued callbacks that may outlive the host: the exit timer of an update that fires after
// the window has closed, a second install's timer after the first one ended the loop. Once the
// host has detached the handle, every request through it does nothing, and requests that were
// already queued find nothing when they run.

#include "call/app_handle.hpp"
#include "call/lifeline.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelt {

// What the host provides to the handle. phase() and post() are called from any thread; the
// others only on the loop's thread, always while the host is still attached.
class EventLoop {
 public:
  enum class Phase { before, running, ended };

  virtual ~EventLoop() = default;
  virtual bool on_loop_thread() const = 0;
  virtual Phase phase() const = 0;
  // Queues task to run on the loop's thread; never runs it at once.
  virtual void post(std::function<void()> task) = 0;
  // Sends serialised JSON payload text to the pages listening for event (all windows when
  // target is empty).
  virtual void emit(std::string_view target, std::string_view event, std::string_view payload) = 0;
  // Ends the loop; the host then exits with code.
  virtual void quit(int code) = 0;
  // The host's clean-up before exit, for an exit asked for before the loop runs.
  virtual void cleanup() = 0;
};

class LoopHandle : public AppHandle {
 public:
  explicit LoopHandle(EventLoop* loop) : line_(std::make_shared<Lifeline<EventLoop>>(loop)) {}

  void emit(std::string_view event, const Json& payload) override;
  void emit_serialized(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view target, std::string_view event, const Json& payload) override;

  // While the loop runs, the request is queued to it. Once it has ended the host is already
  // on its way out with its own code, so the request does nothing. Before it runs, the
  // clean-up runs (on the loop's thread only) and the process ends here.
  void exit(int code) override;

  // Called by the host before the loop object goes. Waits for a request in progress on
  // another thread; afterwards nothing reaches the loop through this handle.
  void detach() { line_->end(); }

 private:
  void post_emit(std::string target, std::string_view event, std::string payload);

  std::shared_ptr<Lifeline<EventLoop>> line_;
};

}  // namespace quelt
