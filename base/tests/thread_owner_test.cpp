/*
 * Checks that an owner object accepts its own thread and ends the program on another, unless
 * ownership was adopted or checks are off.
 */
#include "base/src/thread_owner.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kvx {
namespace {

// Restores the earlier setting at scope end, so one test's switch does not leak into the next.
struct ChecksOn {
  ChecksOn() : before(thread_checks_enabled()) { enable_thread_checks(true); }
  ~ChecksOn() { enable_thread_checks(before); }
  bool before;
};

void check_from_another_thread(const ThreadOwner& owner) {
  std::thread([&] { owner.check(); }).join();
}

TEST(ThreadOwnerDeathTest, AnotherThreadEndsTheProgramWithThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ChecksOn on;
  ThreadOwner owner;
  owner.check();  // the owner itself passes
  EXPECT_DEATH(check_from_another_thread(owner), "thread_owner_test.cpp:.*does not own");
}

TEST(ThreadOwnerDeathTest, AdoptHandsTheStateToTheCallingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ChecksOn on;
  ThreadOwner owner;
  std::thread([&] {
    owner.adopt();
    owner.check();
  }).join();
  // Ownership stays with the adopting thread even after it has ended, so the maker now fails.
  EXPECT_DEATH(owner.check(), "does not own");
}

TEST(ThreadOwner, WithChecksOffEveryThreadPasses) {
  ChecksOn on;
  ThreadOwner owner;
  enable_thread_checks(false);
  check_from_another_thread(owner);
}

}  // namespace
}  // namespace kvx
