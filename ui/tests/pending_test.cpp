#include "ui/src/pending.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace kvx {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when a result never comes.
constexpr auto kDeadline = 10s;

// Polls until `done` holds or the deadline passes; true when it holds.
template <class Predicate>
bool wait_until(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts repaint requests. Shared with the job's thread, which may still hold
// its copy of the request when the test ends.
struct RepaintCounter {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  RepaintRequest request() const {
    return [count = count] { count->fetch_add(1); };
  }
  int value() const { return count->load(); }
  bool wait_for_first() const {
    return wait_until([&] { return value() > 0; });
  }
};

TEST(Pending, DeliversTheResultOnceAfterTheJobFinishesAndAsksForARepaint) {
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  RepaintCounter repaint;

  auto pending = spawn(repaint.request(), [gate, input = std::string("Started in ")] {
    gate.wait();
    return input + "/srv/app";
  });
  // Polling before the job is done: nothing, and no waiting for the job.
  EXPECT_FALSE(pending.take());
  EXPECT_FALSE(pending.take());
  EXPECT_EQ(repaint.value(), 0);

  go.set_value();
  ASSERT_TRUE(repaint.wait_for_first());
  EXPECT_EQ(pending.take(), std::optional<std::string>("Started in /srv/app"));
  EXPECT_FALSE(pending.take());
  EXPECT_EQ(repaint.value(), 1);
}

TEST(Pending, TakeResultEmptiesTheScreensSlotOnlyOnceTheResultIsThere) {
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  RepaintCounter repaint;
  std::optional<Pending<int>> slot = spawn(repaint.request(), [gate] {
    gate.wait();
    return 7;
  });
  std::vector<int> applied;
  auto apply = [&](int value) {
    EXPECT_FALSE(slot) << "the job no longer counts as running when its result is applied";
    applied.push_back(value);
  };

  take_result(slot, apply);
  EXPECT_TRUE(slot) << "still running";
  EXPECT_TRUE(applied.empty());

  go.set_value();
  ASSERT_TRUE(repaint.wait_for_first());
  take_result(slot, apply);
  take_result(slot, apply);  // no job: nothing
  EXPECT_FALSE(slot);
  EXPECT_EQ(applied, std::vector<int>{7});
}

TEST(Pending, MoveOnlyInputsAndResultsAndTheThreadLetsGoOfThem) {
  RepaintCounter repaint;
  auto input = std::make_unique<int>(41);
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> watched = marker;

  auto pending = spawn(repaint.request(), [input = std::move(input), marker = std::move(marker)] {
    return std::make_unique<int>(*input + 1);
  });
  ASSERT_TRUE(repaint.wait_for_first());
  auto result = pending.take();
  ASSERT_TRUE(result);
  EXPECT_EQ(**result, 42);

  // The job and its inputs go with the thread.
  EXPECT_TRUE(wait_until([&] { return watched.expired(); }));
}

TEST(Pending, AScreenThatDropsItsPendingLeavesTheJobToFinishAlone) {
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  RepaintCounter repaint;
  {
    auto pending = spawn(repaint.request(), [gate] {
      gate.wait();
      return 5;
    });
  }
  go.set_value();
  EXPECT_TRUE(repaint.wait_for_first());
}

TEST(Pending, AJobThatThrowsIsLoggedAndDeliversNothing) {
  testing::LogCapture log;
  RepaintCounter repaint;
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> watched = marker;
  auto pending = spawn(repaint.request(), [marker = std::move(marker)]() -> int {
    throw std::runtime_error("disk gone");
  });

  const std::string line =
      "ERROR [kvx_ui::pending] background job stopped without a result: disk gone";
  // The thread is done once it let go of the job; only then may the log
  // capture go.
  ASSERT_TRUE(wait_until([&] { return watched.expired(); }));
  EXPECT_TRUE(log.has(line)) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(pending.take());
  EXPECT_EQ(repaint.value(), 0);
}

}  // namespace
}  // namespace kvx
