/*
 * Turns a step's reply into a JSON value through a table that pairs each key with a StepReply
 * field.
 */
#include "runner/api/step_reply.h"

#include <tuple>

#include "base/json/record.h"
#include "base/json/value.h"

template <>
struct tav::json::Record<tav::runner::api::StepReply> {
  using T = tav::runner::api::StepReply;
  static constexpr std::string_view name = "StepReply";
  // Only app is marked to be left out when it has no value; a new field needs its own entry here
  // to reach the JSON.
  static constexpr auto members = std::tuple{
      required("result", &T::result),
      optional("message", &T::message),
      optional("line", &T::line),
      optional("output", &T::output),
      required("url", &T::url),
      required("title", &T::title),
      optional("app", &T::app).omit_if_none(),
      required("snapshot", &T::snapshot),
      optional("screenshot", &T::screenshot),
  };
};

namespace tav::runner::api {

// Needs the Record specialization above it, which must be declared before its first use.
json::Value step_reply_to_value(const StepReply& reply) { return json::to_value(reply); }

}  // namespace tav::runner::api
