#include "runner/engine/script_call.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/async/notify.h"

namespace tav::runner {
namespace internal {

struct ReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ScriptReply> reply;  // guarded by `mutex`
  bool closed = false;               // guarded by `mutex`; set by the first answer or the drop
};

struct CallQueue {
  std::mutex mutex;
  std::deque<ScriptCall> calls;  // guarded by `mutex`
  bool senders_gone = false;     // guarded by `mutex`
  bool receiver_gone = false;    // guarded by `mutex`
  async::Notify changed;         // signalled after every change the receiver waits for
};

// Shared by all copies of one channel's sender; destroyed with the last of them.
struct CallSenders {
  explicit CallSenders(std::shared_ptr<CallQueue> queue) : queue(std::move(queue)) {}
  CallSenders(const CallSenders&) = delete;
  CallSenders& operator=(const CallSenders&) = delete;
  ~CallSenders() {
    {
      const std::lock_guard lock(queue->mutex);
      queue->senders_gone = true;
    }
    queue->changed.notify();
  }

  std::shared_ptr<CallQueue> queue;
};

}  // namespace internal

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ReplySender::~ReplySender() { close(); }

void ReplySender::close() {
  if (!slot_) return;
  {
    const std::lock_guard lock(slot_->mutex);
    slot_->closed = true;
  }
  slot_->changed.notify_all();
  slot_.reset();
}

void ReplySender::send(ScriptReply reply) {
  if (!slot_) return;
  {
    const std::lock_guard lock(slot_->mutex);
    if (!slot_->closed) slot_->reply = std::move(reply);
  }
  close();
}

std::optional<ScriptReply> ReplyReceiver::wait() {
  std::unique_lock lock(slot_->mutex);
  slot_->changed.wait(lock, [this] { return slot_->closed; });
  return std::exchange(slot_->reply, std::nullopt);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto slot = std::make_shared<internal::ReplySlot>();
  return {ReplySender(slot), ReplyReceiver(slot)};
}

bool ScriptCallSender::send(ScriptCall call) const {
  auto& queue = *senders_->queue;
  {
    const std::lock_guard lock(queue.mutex);
    if (queue.receiver_gone) return false;
    queue.calls.push_back(std::move(call));
  }
  queue.changed.notify();
  return true;
}

ScriptCallReceiver& ScriptCallReceiver::operator=(ScriptCallReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ScriptCallReceiver::~ScriptCallReceiver() { close(); }

void ScriptCallReceiver::close() {
  if (!queue_) return;
  // Dropped outside the lock: each holds a reply sender whose drop wakes a waiting script.
  std::deque<ScriptCall> dropped;
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    dropped.swap(queue_->calls);
  }
}

std::optional<ScriptCall> ScriptCallReceiver::try_receive() {
  const std::lock_guard lock(queue_->mutex);
  if (queue_->calls.empty()) return std::nullopt;
  auto call = std::move(queue_->calls.front());
  queue_->calls.pop_front();
  return call;
}

boost::asio::awaitable<std::optional<ScriptCall>> ScriptCallReceiver::receive() {
  // Keeps the queue alive across the wait even when this receiver is moved meanwhile.
  const auto queue = queue_;
  while (true) {
    {
      const std::lock_guard lock(queue->mutex);
      if (!queue->calls.empty()) {
        auto call = std::move(queue->calls.front());
        queue->calls.pop_front();
        co_return call;
      }
      if (queue->senders_gone) co_return std::nullopt;
    }
    if (!co_await queue->changed.wait()) co_return std::nullopt;
  }
}

std::pair<ScriptCallSender, ScriptCallReceiver> make_script_call_channel() {
  auto queue = std::make_shared<internal::CallQueue>();
  return {ScriptCallSender(std::make_shared<internal::CallSenders>(queue)), ScriptCallReceiver(queue)};
}

}  // namespace tav::runner
