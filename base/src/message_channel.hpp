// A queue between threads: many senders, one receiver. Sending never blocks.
// Once closed, sends are refused and the receiver still gets what was queued
// before. Threads hand work and reports to each other through it, so no
// thread touches another's state.
//
// The two ends close it when they go: the receiver at once (nobody would
// read what is sent), the senders when the last of them is gone (nothing
// more can come). A sender may also hand out the channel itself weakly, to
// send only while some sender still keeps it open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace kvx {

template <class T>
class MessageChannel {
 public:
  class Sender;
  class Receiver;

  // A new channel and its two ends.
  static std::pair<Sender, Receiver> make() {
    auto channel = std::make_shared<MessageChannel>();
    return {Sender(channel), Receiver(channel)};
  }

  // False when the channel is closed; the item is dropped then.
  bool send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(item));
    }
    ready_.notify_all();
    return true;
  }

  // The next item when one waits; never waits.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop();
  }

  // Waits for the next item; none once the channel is closed and empty, or
  // once `stop` is requested (what is queued then is left).
  std::optional<T> receive(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return closed_ || !queue_.empty(); });
    if (stop.stop_requested()) return std::nullopt;
    return pop();
  }

  // How a wait with a time limit ended.
  enum class Outcome { Item, TimedOut, Closed };
  // Dropping one would lose the item it carries.
  struct [[nodiscard]] Received {
    Outcome outcome = Outcome::TimedOut;
    std::optional<T> item{};
  };
  // Waits at most `wait` for the next item. Closed only once nothing is
  // queued any more.
  Received receive_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const bool woke = ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
    if (std::optional<T> item = pop()) return {Outcome::Item, std::move(item)};
    return {woke ? Outcome::Closed : Outcome::TimedOut, std::nullopt};
  }

  // Refuses further sends and wakes the receiver.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // A sending end. Copies send into the same channel; when the last one is
  // gone, the channel closes.
  class Sender {
   public:
    Sender(const Sender& other) : Sender(other.channel_) {}
    Sender(Sender&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(channel_, other.channel_);
      return *this;
    }
    ~Sender() {
      if (channel_) channel_->drop_sender();
    }

    // False when the channel is closed.
    bool send(T item) const { return channel_ && channel_->send(std::move(item)); }

    // The channel without keeping it open: for a sender that should stop
    // sending once every Sender is gone.
    std::weak_ptr<MessageChannel> channel() const { return channel_; }

   private:
    friend class MessageChannel;
    explicit Sender(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {
      if (channel_) channel_->add_sender();
    }
    std::shared_ptr<MessageChannel> channel_;
  };

  // The receiving end; the channel closes when it goes.
  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      Receiver gone(std::move(*this));
      channel_ = std::move(other.channel_);
      return *this;
    }
    ~Receiver() {
      if (channel_) close();
    }

    std::optional<T> try_receive() { return channel_->try_receive(); }
    std::optional<T> receive(std::stop_token stop = {}) { return channel_->receive(stop); }
    Received receive_for(std::chrono::milliseconds wait) { return channel_->receive_for(wait); }
    // Every item waiting now, in arrival order; never waits.
    std::vector<T> drain() {
      std::vector<T> out;
      while (std::optional<T> item = channel_->try_receive()) out.push_back(std::move(*item));
      return out;
    }
    // No more items are taken: sends are refused from now on and what is
    // queued is dropped.
    void close() { channel_->close_and_clear(); }

   private:
    friend class MessageChannel;
    explicit Receiver(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<MessageChannel> channel_;
  };

 private:
  std::optional<T> pop() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> item(std::move(queue_.front()));
    queue_.pop_front();
    return item;
  }
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --senders_ == 0;
    }
    if (last) close();
  }
  void close_and_clear() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    ready_.notify_all();
    // `dropped` goes here, outside the lock.
  }

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> queue_;
  size_t senders_ = 0;
  bool closed_ = false;
};

}  // namespace kvx
