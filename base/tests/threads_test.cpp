/*
 * Checks how a thread group starts threads, wakes its sleepers on stop and waits a bounded time
 * for them to end. A stop that runs out of time leaves the thread counted and can be called again;
 * a stopped group refuses new threads and sleeps.
 */
#include "base/src/threads.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kvx {
namespace {

using namespace std::chrono_literals;

// Long enough that a thread which missed the stop would still be asleep
// when the test ends; the waits below are bounds, not expectations.
constexpr auto kForever = std::chrono::milliseconds(std::chrono::hours(1));
constexpr auto kGenerous = std::chrono::milliseconds(30s);

TEST(ThreadGroup, StopWakesWaitingThreadsAndReturnsOnceTheyAndWhatTheyCarriedAreGone) {
  ThreadGroup group;
  auto carried = std::make_shared<int>(1);
  std::weak_ptr<int> watch = carried;
  std::atomic<int> woke_early{0};
  for (int i = 0; i < 3; ++i) {
    // Each body carries its own copy of the pointer. After the reset below only those copies own
    // the int, so the weak pointer expires only when all three bodies are destroyed.
    ASSERT_TRUE(group.start([&group, &woke_early, carried] {
      if (!group.sleep_for(kForever)) woke_early.fetch_add(1);
    }));
  }
  carried.reset();
  EXPECT_EQ(group.running(), 3u);

  EXPECT_TRUE(group.stop(kGenerous));
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(woke_early.load(), 3);
  EXPECT_TRUE(watch.expired()) << "a finished thread's body is destroyed before stop returns";

  bool ran = false;
  EXPECT_FALSE(group.start([&ran] { ran = true; })) << "a stopped group starts nothing";
  EXPECT_FALSE(ran);
}

TEST(ThreadGroup, StopTellsWhenAThreadDoesNotEndInTime) {
  ThreadGroup group;
  // Lies outside the group, so stop cannot wake this thread; it ends only after set_value.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(group.start([released] { released.wait(); }));

  // The thread waits for nothing the group controls.
  EXPECT_FALSE(group.stop(10ms));
  EXPECT_EQ(group.running(), 1u);

  release.set_value();
  EXPECT_TRUE(group.stop(kGenerous));
  EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroup, AThrowingBodyEndsItsThreadAloneAndCountsOut) {
  ThreadGroup group;
  // An exception leaving a plain std::thread's function calls std::terminate, so the group has to
  // catch it and still count the thread out.
  ASSERT_TRUE(group.start([] { throw std::runtime_error("lost"); }));
  std::atomic<bool> second_ran{false};
  ASSERT_TRUE(group.start([&] { second_ran = true; }));
  EXPECT_TRUE(group.stop(kGenerous));
  EXPECT_TRUE(second_ran.load());
}

TEST(ThreadGroup, SleepRunsItsTimeWhileNotStopped) {
  ThreadGroup group;
  // True means the full time passed, false that a stop cut it short.
  EXPECT_TRUE(group.sleep_for(1ms));
  EXPECT_TRUE(group.stop(kGenerous));
  EXPECT_FALSE(group.sleep_for(kForever)) << "a stopped group does not sleep";
}

}  // namespace
}  // namespace kvx
