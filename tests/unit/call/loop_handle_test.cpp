#include "call/loop_handle.hpp"

#include "fake_loop.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quelt {
namespace {

using fakes::FakeLoop;
using fakes::TaskQueue;

TEST(LoopHandle, RequestsFromOtherThreadsWaitForTheLoop) {
  auto queue = std::make_shared<TaskQueue>();
  FakeLoop loop(queue);
  LoopHandle handle(&loop);

  handle.emit("here", Json{{"a", 1}});  // on the loop's thread: at once
  EXPECT_EQ(loop.emits, std::vector<std::string>{"|here|{\"a\":1}"});
  std::thread([&] {
    handle.emit_to("main", "there", Json(2));
    handle.emit_serialized("text", "{\"b\":2,\"a\":1}");
    handle.exit(3);
  }).join();
  EXPECT_EQ(loop.emits.size(), 1u);
  EXPECT_TRUE(loop.quits.empty());
  queue->run();
  EXPECT_EQ(loop.emits, (std::vector<std::string>{"|here|{\"a\":1}", "main|there|2", "|text|{\"b\":2,\"a\":1}"}));
  EXPECT_EQ(loop.quits, std::vector<int>{3});

  // Once the loop has ended the host is exiting already: a late exit request adds nothing.
  loop.phase_ = EventLoop::Phase::ended;
  std::thread([&] { handle.exit(0); }).join();
  EXPECT_EQ(queue->size(), 0u);
}

// The exit timers of two installs, or one that fires after the window closed: threads keep
// asking through the handle while the host detaches it and frees the loop, and requests
// already queued run after the loop is gone. Under ASan any touch of the freed loop fails.
TEST(LoopHandle, RequestsAfterTheHostIsGoneReachNothing) {
  for (int round = 0; round < 10; ++round) {
    auto queue = std::make_shared<TaskQueue>();
    auto loop = std::make_unique<FakeLoop>(queue);
    auto handle = std::make_shared<LoopHandle>(loop.get());
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([handle, &started] {
        started.fetch_add(1);
        for (int k = 0; k < 500; ++k) {
          handle->exit(0);
          handle->emit("quelt://update-progress", Json{{"received", k}});
        }
      });
    }
    while (started.load() < 3) std::this_thread::yield();
    handle->detach();
    const std::size_t queued_at_detach = queue->size();
    loop.reset();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(queue->size(), queued_at_detach);  // nothing was posted after the detach
    queue->run();  // what was queued before finds no loop
  }
}

}  // namespace
}  // namespace quelt
