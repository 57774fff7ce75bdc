// Exploration: the runner polls for the requests of the people who explore through it, serves
// each, and posts one answer per request. The poll's answer also carries the live views wanted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agent/wire/live.h"
#include "base/error.h"
#include "base/json/record.h"
#include "base/json/uuid_form.h"
#include "base/json/value.h"
#include "base/uuid.h"

namespace tav::agent::wire {

struct ExplorePollRequest {
  std::vector<Uuid> sessions;  // the sessions held, in no particular order
  std::uint32_t capacity = 0;
  std::optional<std::vector<Uuid>> live;  // none when live views are off on the runner
  friend bool operator==(const ExplorePollRequest&, const ExplorePollRequest&) = default;
};

// How many more sessions the runner can take: its configured number less those it holds, never
// below 0 (surplus "open" requests may still be being served).
std::uint32_t explore_capacity(std::uint32_t configured_sessions, std::size_t held_sessions);

// The compact JSON text of the poll body. `live` (the views served now) is written sorted by id.
std::string write_explore_poll_request(std::vector<Uuid> sessions, std::uint32_t capacity,
                                       std::optional<std::vector<Uuid>> live);

// The operations of exploration requests.
enum class ExploreOp : std::uint8_t { Open, Do, Observe, Close, Try, Run };

// The operation named exactly `text`; fails with "unknown ExploreOp <text>".
Result<ExploreOp> explore_op_from_name(std::string_view text);

// The answer to a request whose operation this runner does not know: {"error": "unknown request
// <op>; update Tavolin Agent"}, the op written as a quoted string literal.
json::Value unknown_request_answer(std::string_view op);

struct ExploreRequest {
  Uuid id;
  Uuid session;
  std::string op;    // any text is read; an unknown one is answered when served
  json::Value body;  // null when absent
  friend bool operator==(const ExploreRequest&, const ExploreRequest&) = default;
};

struct ExplorePoll {
  std::vector<ExploreRequest> requests;
  std::vector<LiveWatch> watch;  // the whole set of views wanted
  friend bool operator==(const ExplorePoll&, const ExplorePoll&) = default;
};

// Reads the whole answer body of the poll.
Result<ExplorePoll> read_explore_poll(std::string_view body);

// Reads one `ExploreRequest` document.
Result<ExploreRequest> read_explore_request(std::string_view text);

struct ExploreAnswer {
  Uuid id;
  json::Value answer;  // always written, null included
  friend bool operator==(const ExploreAnswer&, const ExploreAnswer&) = default;
};

// The compact JSON text of an answer post.
std::string write_explore_answer(const Uuid& id, const json::Value& answer);

}  // namespace tav::agent::wire

template <>
struct tav::json::Record<tav::agent::wire::ExplorePollRequest> {
  using T = tav::agent::wire::ExplorePollRequest;
  static constexpr std::string_view name = "ExplorePollRequest";
  static constexpr auto members = std::tuple{
      required("sessions", &T::sessions),
      required("capacity", &T::capacity),
      optional("live", &T::live).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::ExploreRequest> {
  using T = tav::agent::wire::ExploreRequest;
  static constexpr std::string_view name = "ExploreRequest";
  static constexpr auto members = std::tuple{
      required("id", &T::id),
      required("session", &T::session),
      required("op", &T::op),
      defaulted("body", &T::body),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::ExplorePoll> {
  using T = tav::agent::wire::ExplorePoll;
  static constexpr std::string_view name = "ExplorePoll";
  static constexpr auto members = std::tuple{
      required("requests", &T::requests),
      defaulted("watch", &T::watch),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::ExploreAnswer> {
  using T = tav::agent::wire::ExploreAnswer;
  static constexpr std::string_view name = "ExploreAnswer";
  static constexpr auto members = std::tuple{
      required("id", &T::id),
      required("answer", &T::answer),
  };
};
