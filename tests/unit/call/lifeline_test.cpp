#include "call/lifeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quelt {
namespace {

struct Target {
  int calls = 0;
};

TEST(Lifeline, ReachesTheTargetUntilEndedAndNothingAfter) {
  auto target = std::make_unique<Target>();
  Lifeline<Target> line(target.get());
  EXPECT_TRUE(line.reach([](Target& t) { ++t.calls; }));
  // From inside a reach, the same thread reaches again (a clean-up that emits, say).
  EXPECT_TRUE(line.reach([&](Target&) { EXPECT_TRUE(line.reach([](Target& t) { ++t.calls; })); }));
  EXPECT_EQ(target->calls, 2);
  line.end();
  target.reset();  // under ASan, any later touch of the target is a use after free
  EXPECT_FALSE(line.reach([](Target& t) { ++t.calls; }));
}

// Threads keep reaching while the owner ends the line and frees the target: the exit timer
// of an update firing while the window closes. Under ASan a reach that got through after
// end() would be a use after free.
TEST(Lifeline, ThreadsThatOutliveTheTargetNeverTouchIt) {
  for (int round = 0; round < 20; ++round) {
    auto target = std::make_unique<Target>();
    auto line = std::make_shared<Lifeline<Target>>(target.get());
    std::atomic<int> started{0};
    std::atomic<int> reached{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([line, &started, &reached] {
        started.fetch_add(1);
        for (int k = 0; k < 2000; ++k) {
          if (line->reach([](Target& t) { ++t.calls; })) reached.fetch_add(1);
        }
      });
    }
    while (started.load() < 4) std::this_thread::yield();
    line->end();
    const int at_end = target->calls;
    target.reset();
    for (std::thread& t : threads) t.join();
    // Every reach that got through did so before end() returned.
    EXPECT_EQ(reached.load(), at_end);
  }
}

}  // namespace
}  // namespace quelt
