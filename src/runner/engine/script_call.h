// The calls that cross from a running script to its run, and their answers.
//
// Every `app` call of a script becomes one `ScriptCall` on the run's request channel; the script's
// thread then blocks until the run answers through the call's reply channel. The request channel is
// unbounded with many senders (the host and its bridge function) and one receiver (the run engine,
// on the asynchronous runtime); each reply channel carries exactly one answer.
//
// Ending: when every request sender is gone the receiver sees the channel end, which is how the run
// learns that the script is over. When the receiver is gone, sends fail at once, and a reply sender
// dropped without an answer wakes the waiting script thread with no answer: either way the script
// is told "the run has ended" and never blocks on a run that has gone away.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/channel.h"
#include "base/json/value.h"

namespace tav::runner::engine {

// The run's answer to one call: a JSON value, or an error message that the script sees thrown.
struct ScriptReply {
  std::variant<json::Value, std::string> answer;

  static ScriptReply value(json::Value value) { return ScriptReply{std::move(value)}; }
  static ScriptReply error(std::string message) { return ScriptReply{std::move(message)}; }
  const json::Value* as_value() const { return std::get_if<json::Value>(&answer); }
  const std::string* as_error() const { return std::get_if<std::string>(&answer); }
};

namespace internal {
struct ScriptReplySlot;
}  // namespace internal

// The run's end of one reply channel. Move-only; dropping it without `send` tells the waiting
// script that the run has ended.
class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  // Delivers the answer and closes the channel; a second answer is dropped. Never blocks.
  void send(ScriptReply reply);

 private:
  friend std::pair<ReplySender, class ReplyReceiver> make_reply_channel();
  explicit ReplySender(std::shared_ptr<internal::ScriptReplySlot> slot) : slot_(std::move(slot)) {}
  void close();

  std::shared_ptr<internal::ScriptReplySlot> slot_;
};

// The script thread's end of one reply channel.
class ReplyReceiver {
 public:
  // Blocks until the answer arrives; none when the sender was dropped without one. No bound of its
  // own: the run bounds every operation by its deadline and always answers or drops the sender.
  std::optional<ScriptReply> wait();

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
  explicit ReplyReceiver(std::shared_ptr<internal::ScriptReplySlot> slot) : slot_(std::move(slot)) {}

  std::shared_ptr<internal::ScriptReplySlot> slot_;
};

// A reply channel with room for one answer.
std::pair<ReplySender, ReplyReceiver> make_reply_channel();

// One call of the script: where to answer, the op name, its arguments and the script line it came
// from.
struct ScriptCall {
  ReplySender reply;
  std::string op;
  std::vector<json::Value> args;
  std::optional<std::uint32_t> line;
};

// The op of the request that hands the run over to its cleanup phase: a NUL, then "cleanup", a name
// that no `app` member can produce.
inline constexpr std::string_view kCleanupOp{"\0cleanup", 8};

// The run's request channel. A send answers false, dropping the call and with it its reply
// sender, once the run has dropped the receiver.
using ScriptCallSender = async::Sender<ScriptCall>;
using ScriptCallReceiver = async::Receiver<ScriptCall>;

// An unbounded request channel of one run.
inline std::pair<ScriptCallSender, ScriptCallReceiver> make_script_call_channel() {
  return async::make_channel<ScriptCall>();
}

}  // namespace tav::runner::engine
