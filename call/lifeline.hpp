#pragma once
// A guarded pointer to an object that other threads and queued callbacks may still try to
// reach after the object is gone: an application handle kept by the update's exit timer, an
// event posted to the loop. The owner calls end() before the object goes; reach() then runs
// nothing. A reach() in progress finishes before end() returns, so once end() has returned
// the object is never touched again.

#include <mutex>

namespace quelt {

template <class T>
class Lifeline {
 public:
  explicit Lifeline(T* target) : target_(target) {}
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  // Runs f(target) while the target lives; returns whether it ran. The owner's thread may
  // reach again from inside f (the lock is recursive); other threads wait for f to finish.
  template <class F>
  bool reach(F&& f) {
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) return false;
    f(*target_);
    return true;
  }

  // Cuts the line: waits for a reach() in progress on another thread, then lets none through.
  void end() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::recursive_mutex mutex_;
  T* target_;
};

}  // namespace quelt
