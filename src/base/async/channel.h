// An unbounded channel: many senders, one receiver, usable from any thread.
//
// Sending never blocks, so a producer (a pipe reader, a script thread) never waits for a slow
// consumer. The receiver waits as a coroutine. The channel ends for the receiver once every sender
// is gone and the queued items have been taken; a send after the receiver has gone is refused
// (`send` answers false) and the item dropped. Senders are copied freely and share one channel;
// `same_channel` tells copies of one channel apart from others. Dropping the receiver drops the
// queued items, outside the channel's lock.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/notify.h"

namespace tav::async {

namespace internal {

template <typename T>
struct ChannelQueue {
  std::mutex mutex;
  std::deque<T> items;         // guarded by `mutex`
  bool senders_gone = false;   // guarded by `mutex`
  bool receiver_gone = false;  // guarded by `mutex`
  Notify changed;              // signalled after every change the receiver waits for
};

// Shared by all copies of one channel's sender; destroyed with the last of them.
template <typename T>
struct ChannelSenders {
  explicit ChannelSenders(std::shared_ptr<ChannelQueue<T>> queue) : queue(std::move(queue)) {}
  ChannelSenders(const ChannelSenders&) = delete;
  ChannelSenders& operator=(const ChannelSenders&) = delete;
  ~ChannelSenders() {
    {
      const std::lock_guard lock(queue->mutex);
      queue->senders_gone = true;
    }
    queue->changed.notify();
  }

  std::shared_ptr<ChannelQueue<T>> queue;
};

}  // namespace internal

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  // Queues `item`; false (the item dropped) when the receiver has gone. Never blocks.
  bool send(T item) const {
    auto& queue = *senders_->queue;
    {
      const std::lock_guard lock(queue.mutex);
      if (queue.receiver_gone) return false;
      queue.items.push_back(std::move(item));
    }
    queue.changed.notify();
    return true;
  }

  // True when both send into the same channel.
  bool same_channel(const Sender& other) const { return senders_ == other.senders_; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<internal::ChannelSenders<T>> senders) : senders_(std::move(senders)) {}

  std::shared_ptr<internal::ChannelSenders<T>> senders_;  // shared by every copy; its end ends the channel
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Later sends are refused, and queued items are dropped.
  ~Receiver() { close(); }

  // The next item; none once the channel has ended, or when the wait is cancelled.
  boost::asio::awaitable<std::optional<T>> receive() {
    // Keeps the queue alive across the wait even when this receiver is moved meanwhile.
    const auto queue = queue_;
    while (true) {
      {
        const std::lock_guard lock(queue->mutex);
        if (!queue->items.empty()) {
          auto item = std::move(queue->items.front());
          queue->items.pop_front();
          co_return item;
        }
        if (queue->senders_gone) co_return std::nullopt;
      }
      if (!co_await queue->changed.wait()) co_return std::nullopt;
    }
  }

  // The next item when one is queued.
  std::optional<T> try_receive() {
    const std::lock_guard lock(queue_->mutex);
    if (queue_->items.empty()) return std::nullopt;
    auto item = std::move(queue_->items.front());
    queue_->items.pop_front();
    return item;
  }

  // True once every sender is gone and nothing is queued.
  bool has_ended() const {
    const std::lock_guard lock(queue_->mutex);
    return queue_->senders_gone && queue_->items.empty();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<internal::ChannelQueue<T>> queue) : queue_(std::move(queue)) {}

  void close() {
    if (!queue_) return;
    std::deque<T> dropped;
    const std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    dropped.swap(queue_->items);
  }

  std::shared_ptr<internal::ChannelQueue<T>> queue_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto queue = std::make_shared<internal::ChannelQueue<T>>();
  return {Sender<T>(std::make_shared<internal::ChannelSenders<T>>(queue)), Receiver<T>(queue)};
}

}  // namespace tav::async
