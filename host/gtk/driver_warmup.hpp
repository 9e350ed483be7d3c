#pragma once
// The graphics driver, loaded on a thread while the toolkit and the web context start. The
// engine opens a display of the graphics library while it makes the web context, on the main
// thread, before it starts any of its processes; the first display loads the driver, which is
// tens of milliseconds of mapping and relocating a large library (and a compiler for software
// rendering). A display of our own, opened first on a thread, loads the same driver while the
// main thread loads the toolkit's theme and builds the command tables, and the engine then
// finds it loaded. Ours goes once the engine has its own.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelt::host {

class DriverWarmup {
 public:
  DriverWarmup() = default;
  ~DriverWarmup();  // releases the display if still held and waits for the thread
  DriverWarmup(const DriverWarmup&) = delete;
  DriverWarmup& operator=(const DriverWarmup&) = delete;

  // Starts the thread, unless the engine will not open a display at start-up, the machine
  // has more than one graphics device, or the graphics library offers no display without a
  // window system. Called once, after the toolkit has started.
  void start();
  // The engine has made its web context: the thread lets its display go, without the main
  // thread waiting for it.
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace quelt::host
