/*
 * Checks how a string channel carries items from its sender handles to its receiver, and how each
 * side learns that the other has gone. Tests end a handle's life by moving it into a local whose
 * scope closes at once. Items already queued outlive the last sender, so the receiver sees the
 * close only once the queue is empty.
 */
#include "base/src/message_channel.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvx {
namespace {

using namespace std::chrono_literals;
using Strings = MessageChannel<std::string>;

// Bounds for waits that must end early; never reached when the code works.
constexpr auto kGenerous = std::chrono::milliseconds(30s);

TEST(MessageChannel, WhatWasQueuedArrivesInOrderAfterTheLastSenderIsGone) {
  auto [sender, receiver] = Strings::make();
  {
    Strings::Sender copy = sender;
    EXPECT_TRUE(copy.send("a"));
  }
  EXPECT_TRUE(sender.send("b")) << "a copy going does not close the channel";
  EXPECT_TRUE(sender.send("c"));
  { Strings::Sender gone = std::move(sender); }

  // Three ways of taking share one queue: try_receive takes the front item, drain all that is
  // left, so receive finds it empty.
  EXPECT_EQ(receiver.try_receive(), std::optional<std::string>("a"));
  EXPECT_EQ(receiver.drain(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(receiver.receive(), std::nullopt) << "closed and empty: no wait";
  EXPECT_EQ(receiver.receive_for(kGenerous).outcome, Strings::Outcome::Closed);
}

TEST(MessageChannel, SendsFailOnceTheReceiverIsGoneAndTheWeakChannelStopsWithTheSenders) {
  auto [sender, receiver] = Strings::make();
  // Owns no share in the channel; each lock() below holds it only for its own statement.
  std::weak_ptr<Strings> weak = sender.channel();
  ASSERT_TRUE(weak.lock());
  EXPECT_TRUE(weak.lock()->send("through the weak channel"));
  EXPECT_EQ(receiver.try_receive(), std::optional<std::string>("through the weak channel"));

  // Sends fail from close() on, while the receiver object still exists.
  receiver.close();
  EXPECT_FALSE(sender.send("late"));
  { Strings::Receiver gone = std::move(receiver); }
  { Strings::Sender gone = std::move(sender); }
  EXPECT_FALSE(weak.lock()) << "the weak channel kept nothing alive";
}

TEST(MessageChannel, ATimedWaitTellsAnItemATimeOutAndTheLastSenderGoing) {
  auto [sender, receiver] = Strings::make();
  // The sender is alive and nothing is queued, so this must not report Closed.
  EXPECT_EQ(receiver.receive_for(1ms).outcome, Strings::Outcome::TimedOut);

  ASSERT_TRUE(sender.send("now"));
  Strings::Received got = receiver.receive_for(kGenerous);
  EXPECT_EQ(got.outcome, Strings::Outcome::Item);
  EXPECT_EQ(got.item, std::optional<std::string>("now"));

  // A waiting receiver wakes when the last sender goes on another thread.
  std::thread last([s = std::move(sender)]() mutable { Strings::Sender gone = std::move(s); });
  // Passes in either order: if the sender goes before the wait begins, the closed channel is seen
  // at once.
  EXPECT_EQ(receiver.receive_for(kGenerous).outcome, Strings::Outcome::Closed);
  last.join();
}

TEST(MessageChannel, AStopRequestEndsTheWaitAndLeavesWhatIsQueued) {
  auto [sender, receiver] = Strings::make();
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  // The sender stays alive and silent, so only the stop request can end this wait.
  EXPECT_EQ(receiver.receive(stop.get_token()), std::nullopt);
  stopper.join();

  ASSERT_TRUE(sender.send("left"));
  // A stop source stays stopped, so its token beats even a queued item; the call without a token
  // then takes it.
  EXPECT_EQ(receiver.receive(stop.get_token()), std::nullopt) << "stopped: nothing is taken";
  EXPECT_EQ(receiver.receive(), std::optional<std::string>("left"));
}

}  // namespace
}  // namespace kvx
