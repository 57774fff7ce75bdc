// A small stand-in for the run engine: runs a script on its own thread and serves its calls on an
// asynchronous runtime, recording each call and answering it as the test says.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "runner/engine/run_control.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_host.h"
#include "runner/engine/script_thread.h"

namespace tav::runner::testing {

// One call as the run saw it; `args` is the compact JSON text of the argument list.
struct SeenCall {
  std::string op;
  std::string args;
  std::optional<std::uint32_t> line;
};

// How the run answers a call: a reply, or none to drop the reply channel unanswered.
using Answer = std::function<std::optional<engine::ScriptReply>(const SeenCall&)>;

// Answers every call, the cleanup request included, with null.
inline std::optional<engine::ScriptReply> answer_null(const SeenCall&) {
  return engine::ScriptReply::value(nullptr);
}

struct ServedRun {
  Result<void, engine::ScriptError> result = ok();
  std::vector<SeenCall> calls;
};

// Runs `script` to its end while serving its calls with `answer`.
inline ServedRun serve_script(const std::string& script, const Answer& answer = answer_null,
                              const std::string& params_json = "{}",
                              std::shared_ptr<engine::RunControl> control = nullptr);

namespace internal {

inline boost::asio::awaitable<std::vector<SeenCall>> serve(engine::ScriptCallReceiver receiver,
                                                           Answer answer) {
  std::vector<SeenCall> seen;
  while (auto call = co_await receiver.receive()) {
    seen.push_back(SeenCall{call->op, json::write_compact(json::Value(call->args)), call->line});
    if (auto reply = answer(seen.back())) call->reply.send(std::move(*reply));
  }
  co_return seen;
}

}  // namespace internal

inline ServedRun serve_script(const std::string& script, const Answer& answer, const std::string& params_json,
                              std::shared_ptr<engine::RunControl> control) {
  using namespace std::chrono_literals;
  if (!control) control = engine::run_control_new(30s);
  async::Runtime runtime(2);
  auto [sender, receiver] = engine::make_script_call_channel();
  auto thread = engine::ScriptThread::start(script, params_json, std::move(sender), std::move(control));
  auto calls = runtime.run(internal::serve(std::move(receiver), answer));
  ServedRun served;
  if (calls) served.calls = std::move(calls).value();
  auto result = thread.join_for(30s);
  if (result)
    served.result = std::move(*result);
  else
    served.result = engine::ScriptError{"the script did not end", std::nullopt};
  return served;
}

}  // namespace tav::runner::testing
