/*
 * Hands one answer from the run to a blocked script thread through a shared slot; the receiver
 * waits for `closed`, not for a reply, so a dropped sender wakes it too.
 */
#include "runner/engine/script_call.h"

#include <condition_variable>
#include <mutex>

namespace tav::runner::engine {
namespace internal {

struct ScriptReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ScriptReply> reply;  // guarded by `mutex`
  bool closed = false;               // guarded by `mutex`; set by the first answer or the drop
};

}  // namespace internal

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    // Without this, a script waiting on the replaced slot would never wake.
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
  // Comes before the reset, which may free the slot if the receiver is gone.
  slot_->changed.notify_all();
  slot_.reset();
}

void ReplySender::send(ScriptReply reply) {
  if (!slot_) return;
  {
    const std::lock_guard lock(slot_->mutex);
    if (!slot_->closed) slot_->reply = std::move(reply);
  }
  // Locks the mutex again, so the guard above must have ended.
  close();
}

std::optional<ScriptReply> ReplyReceiver::wait() {
  std::unique_lock lock(slot_->mutex);
  slot_->changed.wait(lock, [this] { return slot_->closed; });
  // `closed` stays set, so a second wait returns none at once.
  return std::exchange(slot_->reply, std::nullopt);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto slot = std::make_shared<internal::ScriptReplySlot>();
  return {ReplySender(slot), ReplyReceiver(slot)};
}

}  // namespace tav::runner::engine
