/*
 * Starts named threads and has each report its own name as its body sees it. The name travels back
 * through a promise, so the caller blocks until the body has run.
 */
#include "sys/src/threads.hpp"

#include <pthread.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

std::string own_name() {
  char name[64] = {};
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 ? name : "?";
}

// The name a thread of the group has when its body starts.
std::string name_seen_by(const char* name) {
  std::promise<std::string> seen;
  std::future<std::string> result = seen.get_future();
  if (!start_named_thread(name, [&seen] { seen.set_value(own_name()); })) return "not started";
  return result.get();
}

TEST(ThreadNames, AThreadOfTheGroupCarriesItsNameFromTheStartCutTo15Bytes) {
  EXPECT_EQ(name_seen_by("kvx-pictures"), "kvx-pictures");
  // Linux allows 16 bytes with the closing null, so this name of 17 loses its last two.
  EXPECT_EQ(name_seen_by("kvx-tray-services"), "kvx-tray-servic");
  background_threads().join_ended();
}

}  // namespace
}  // namespace kvx::sys
