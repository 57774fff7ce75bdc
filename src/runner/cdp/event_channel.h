// A test's event channel: the events that routing delivers to one test, in the order they arrived.
//
// Unbounded, so that the connection's pipe reader never waits for a slow consumer. Many senders,
// one receiver. The channel ends for the receiver once every sender is gone and the queued events
// have been taken; a send after the receiver has gone is dropped silently. Senders are copied freely
// (every route of one test holds a copy); `same_channel` tells copies of one channel apart from
// others. Both ends may be used from any thread.
//
// Console events (a page's console calls, its uncaught exceptions and its log entries) can come by
// the hundred thousand. A channel's `ConsoleShed` lets whoever keeps them say that it keeps no more:
// from then on the connection counts each console event of the channel's routes instead of reading
// and queuing it (see `CdpConnection`).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"

namespace tav::runner::cdp {

// One event as a test receives it.
struct CdpEvent {
  std::string method;
  std::optional<std::string> session_id;  // absent for an event of the browser itself
  json::Value params;                     // null when the message had none
};

// The console events of one channel that are counted instead of delivered (see the file comment).
class ConsoleShed {
 public:
  // From now on, console events are counted, not delivered. Never undone.
  void close() { closed_.store(true, std::memory_order_relaxed); }
  bool is_closed() const { return closed_.load(std::memory_order_relaxed); }

  // Counts one console event when closed; false, counting nothing, while open.
  bool shed_one() {
    if (!is_closed()) return false;
    shed_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // The console events counted so far.
  std::uint64_t shed() const { return shed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> shed_{0};
};

namespace internal {
struct EventQueue;
struct EventSenders;
}  // namespace internal

class EventSender {
 public:
  // Queues `event` unless the receiver has gone. Never blocks.
  void send(CdpEvent event) const;

  // True when both send into the same channel.
  bool same_channel(const EventSender& other) const { return senders_ == other.senders_; }

  // The channel's console shed, shared by every copy of the sender.
  const std::shared_ptr<ConsoleShed>& console_shed() const;

 private:
  friend std::pair<EventSender, class EventReceiver> make_event_channel();
  explicit EventSender(std::shared_ptr<internal::EventSenders> senders) : senders_(std::move(senders)) {}

  std::shared_ptr<internal::EventSenders> senders_;  // shared by every copy; its end ends the channel
};

class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  // Later sends are dropped, and queued events are freed.
  ~EventReceiver();

  // The next event; nothing once the channel has ended, or when the wait is cancelled.
  boost::asio::awaitable<std::optional<CdpEvent>> receive();

  // The next event when one is queued.
  std::optional<CdpEvent> try_receive();

  // True once every sender is gone and nothing is queued.
  bool has_ended() const;

 private:
  friend std::pair<EventSender, EventReceiver> make_event_channel();
  explicit EventReceiver(std::shared_ptr<internal::EventQueue> queue) : queue_(std::move(queue)) {}

  void close();

  std::shared_ptr<internal::EventQueue> queue_;
};

std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace tav::runner::cdp
