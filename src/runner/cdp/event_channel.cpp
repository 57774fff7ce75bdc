/*
 * Passes events from any number of sender copies to one receiver through a queue that both sides
 * own, so either may go first. The last sender copy to go marks the queue and wakes the receiver,
 * which still gets what was queued before it sees the end. A closed receiver marks the queue too,
 * and later events are discarded.
 */
#include "runner/cdp/event_channel.h"

#include <deque>
#include <mutex>

#include "base/async/notify.h"

namespace tav::runner::cdp {
namespace internal {

struct EventQueue {
  std::mutex mutex;
  std::deque<CdpEvent> events;  // guarded by `mutex`
  bool senders_gone = false;    // guarded by `mutex`
  bool receiver_gone = false;   // guarded by `mutex`
  async::Notify changed;        // signalled after every change the receiver waits for
};

// Shared by all copies of one channel's sender; destroyed with the last of them.
struct EventSenders {
  explicit EventSenders(std::shared_ptr<EventQueue> queue) : queue(std::move(queue)) {}
  EventSenders(const EventSenders&) = delete;
  EventSenders& operator=(const EventSenders&) = delete;
  ~EventSenders() {
    {
      const std::lock_guard lock(queue->mutex);
      queue->senders_gone = true;
    }
    queue->changed.notify();
  }

  std::shared_ptr<EventQueue> queue;
  // One shed serves all copies of a sender, and whoever shares the pointer can keep it beyond
  // them.
  const std::shared_ptr<ConsoleShed> console = std::make_shared<ConsoleShed>();
};

}  // namespace internal

void EventSender::send(CdpEvent event) const {
  auto& queue = *senders_->queue;
  {
    const std::lock_guard lock(queue.mutex);
    if (queue.receiver_gone) return;
    queue.events.push_back(std::move(event));
  }
  queue.changed.notify();
}

const std::shared_ptr<ConsoleShed>& EventSender::console_shed() const { return senders_->console; }

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    // The old queue is told that its receiver has gone before it is let go; otherwise its senders
    // would go on filling it.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (!queue_) return;
  // Declared before the lock, so the dropped events are destroyed after it is released and senders
  // do not wait for that.
  std::deque<CdpEvent> dropped;
  const std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  dropped.swap(queue_->events);
}

std::optional<CdpEvent> EventReceiver::try_receive() {
  const std::lock_guard lock(queue_->mutex);
  // An empty result means only that nothing is queued now; has_ended tells whether more can come.
  if (queue_->events.empty()) return std::nullopt;
  auto event = std::move(queue_->events.front());
  queue_->events.pop_front();
  return event;
}

bool EventReceiver::has_ended() const {
  const std::lock_guard lock(queue_->mutex);
  // With two events queued and the senders gone, this stays false until both have been taken.
  return queue_->senders_gone && queue_->events.empty();
}

boost::asio::awaitable<std::optional<CdpEvent>> EventReceiver::receive() {
  // Keeps the queue alive across the wait even when this receiver is moved meanwhile.
  const auto queue = queue_;
  while (true) {
    {
      const std::lock_guard lock(queue->mutex);
      if (!queue->events.empty()) {
        auto event = std::move(queue->events.front());
        queue->events.pop_front();
        co_return event;
      }
      if (queue->senders_gone) co_return std::nullopt;
    }
    // A wait that reports false also gives an empty result, but takes no event out of the queue.
    if (!co_await queue->changed.wait()) co_return std::nullopt;
  }
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto queue = std::make_shared<internal::EventQueue>();
  return {EventSender(std::make_shared<internal::EventSenders>(queue)), EventReceiver(queue)};
}

}  // namespace tav::runner::cdp
