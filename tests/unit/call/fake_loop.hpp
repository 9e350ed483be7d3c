#pragma once
// An event loop for testing LoopHandle without a toolkit: posted tasks wait in a queue that
// outlives the loop object, so a test can free the loop and then run what was queued for it,
// as the toolkit's main context would.

#include "call/loop_handle.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelt::fakes {

class TaskQueue {
 public:
  void push(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Runs the tasks queued so far, in order, on the calling thread.
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class FakeLoop : public EventLoop {
 public:
  explicit FakeLoop(std::shared_ptr<TaskQueue> queue) : queue_(std::move(queue)) {}

  bool on_loop_thread() const override { return std::this_thread::get_id() == thread_; }
  Phase phase() const override { return phase_.load(); }
  void post(std::function<void()> task) override { queue_->push(std::move(task)); }
  void emit(std::string_view target, std::string_view event, std::string_view payload) override {
    emits.push_back(std::string(target) + "|" + std::string(event) + "|" + std::string(payload));
  }
  void quit(int code) override { quits.push_back(code); }
  void cleanup() override {}

  std::atomic<Phase> phase_{Phase::running};
  std::vector<std::string> emits;  // touched on the loop's thread only
  std::vector<int> quits;

 private:
  std::shared_ptr<TaskQueue> queue_;
  std::thread::id thread_ = std::this_thread::get_id();
};

}  // namespace quelt::fakes
