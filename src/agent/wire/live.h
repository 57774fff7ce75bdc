// Live views: the server asks for a view of one run (`LiveWatch`, in the exploration poll's
// answer), the runner posts the run's state and pictures (`LiveFrame`) and learns from each answer
// (`LiveAck`) whether anybody still watches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agent/wire/runner_status.h"
#include "base/error.h"
#include "base/json/record.h"
#include "base/json/timestamp_form.h"
#include "base/json/uuid_form.h"
#include "base/json/value.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"
#include "runner/api/live_records.h"

namespace tav::agent::wire {

// One wanted live view. Exactly one of `case_id`, `session` and `monitor` names its target; a
// record naming none or several is read but ignored by the live views.
struct LiveWatch {
  Uuid view;
  std::optional<Uuid> case_id;
  std::optional<Uuid> session;
  std::optional<std::string> monitor;
  bool frames = false;
  friend bool operator==(const LiveWatch&, const LiveWatch&) = default;
};

// Whether the watch names exactly one target.
bool has_single_target(const LiveWatch& watch);

// The records of a post are the runner's live records (runner/api): the wire only gives them their
// JSON form, below, under the names of the live view protocol.
using EngineKind = runner::api::EngineKind;
using LiveStep = runner::api::LiveStep;
using LiveAction = runner::api::LiveAction;
using LiveEnd = runner::api::LiveEnd;
using LiveRunState = runner::api::LiveState;
using LiveImage = runner::api::LiveFrame;
using LiveFrame = runner::api::LivePost;

// The compact JSON text of a post's body.
std::string write_live_frame(const LiveFrame& frame);

struct LiveAck {
  bool watching = false;
  friend bool operator==(const LiveAck&, const LiveAck&) = default;
};

// Reads the whole answer body of a post.
Result<LiveAck> read_live_ack(std::string_view body);

// Reads one `LiveWatch` document.
Result<LiveWatch> read_live_watch(std::string_view text);

}  // namespace tav::agent::wire

template <>
struct tav::json::Enum<tav::runner::api::EngineKind> {
  static constexpr std::string_view name = "EngineKind";
  static constexpr std::array<std::string_view, 2> names = {"browser", "desktop"};
};

template <>
struct tav::json::Record<tav::agent::wire::LiveWatch> {
  using T = tav::agent::wire::LiveWatch;
  static constexpr std::string_view name = "LiveWatch";
  static constexpr auto members = std::tuple{
      required("view", &T::view),       optional("case", &T::case_id),  optional("session", &T::session),
      optional("monitor", &T::monitor), required("frames", &T::frames),
  };
};

template <>
struct tav::json::Record<tav::runner::api::LiveStep> {
  using T = tav::runner::api::LiveStep;
  static constexpr std::string_view name = "LiveStep";
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      optional("result", &T::result).omit_if_none(),
      required("duration_ms", &T::duration_ms),
  };
};

template <>
struct tav::json::Record<tav::runner::api::LiveAction> {
  using T = tav::runner::api::LiveAction;
  static constexpr std::string_view name = "LiveAction";
  static constexpr auto members = std::tuple{
      required("op", &T::op),
      optional("selector", &T::selector).omit_if_none(),
      optional("arg", &T::arg).omit_if_none(),
      optional("line", &T::line).omit_if_none(),
      required("since_ms", &T::since_ms),
  };
};

template <>
struct tav::json::Record<tav::runner::api::LiveEnd> {
  using T = tav::runner::api::LiveEnd;
  static constexpr std::string_view name = "LiveEnd";
  static constexpr auto members = std::tuple{
      required("result", &T::result),
      optional("message", &T::message).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::runner::api::LiveState> {
  using T = tav::runner::api::LiveState;
  static constexpr std::string_view name = "LiveRunState";
  static constexpr auto members = std::tuple{
      required("run_id", &T::run_id),
      required("test", &T::test),
      required("kind", &T::kind),
      required("engine", &T::engine),
      required("started_at", &T::started_at),
      required("steps", &T::steps),
      required("steps_more", &T::steps_more),
      optional("action", &T::action).omit_if_none(),
      required("output", &T::output),
      required("output_dropped", &T::output_dropped),
      optional("location", &T::location).omit_if_none(),
      optional("page", &T::page).omit_if_none(),
      optional("pages", &T::pages).omit_if_none(),
      optional("note", &T::note).omit_if_none(),
      optional("ended", &T::ended).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::runner::api::LiveFrame> {
  using T = tav::runner::api::LiveFrame;
  static constexpr std::string_view name = "LiveImage";
  static constexpr auto members = std::tuple{
      required("media_type", &T::media_type),
      required("width", &T::width),
      required("height", &T::height),
      required("data", &T::data),
  };
};

template <>
struct tav::json::Record<tav::runner::api::LivePost> {
  using T = tav::runner::api::LivePost;
  static constexpr std::string_view name = "LiveFrame";
  static constexpr auto members = std::tuple{
      required("seq", &T::seq),
      optional("state", &T::state).omit_if_none(),
      optional("frame", &T::frame).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::LiveAck> {
  using T = tav::agent::wire::LiveAck;
  static constexpr std::string_view name = "LiveAck";
  static constexpr auto members = std::tuple{
      required("watching", &T::watching),
  };
};
