// The check-in exchange: what the runner reports at every check-in, and the server's answer with
// the next interval, the configuration it wants applied and whether it has drained the runner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "agent/wire/runner_status.h"
#include "base/error.h"
#include "base/json/record.h"
#include "base/json/timestamp_form.h"
#include "base/time/timestamp.h"

namespace tav::agent::wire {

// The runner's verdict on its own state: nothing to report; works, but `message` lists what needs
// attention; an engine it needs is not available.
enum class Health : std::uint8_t { Healthy, Degraded, Failed };

struct ExploreCapacity {
  std::uint32_t sessions = 0;
  bool desktop = false;
  friend bool operator==(const ExploreCapacity&, const ExploreCapacity&) = default;
};

// The usage collector's state.
struct UsageReport {
  std::optional<std::int64_t> last_collection;  // seconds since 1970-01-01T00:00:00Z
  std::optional<std::string> error;
  std::uint32_t products = 0;
  friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

struct SlotUse {
  std::uint32_t busy = 0;
  std::uint32_t total = 0;
  friend bool operator==(const SlotUse&, const SlotUse&) = default;
};

struct RunnerLoad {
  SlotUse monitors;
  SlotUse cases;
  SlotUse sessions;
  friend bool operator==(const RunnerLoad&, const RunnerLoad&) = default;
};

// The monitor slots in use: the total less the free ones, never below 0 (the free count is read
// apart from the total and may run ahead of it).
SlotUse monitor_slot_use(std::uint32_t total, std::uint32_t free);

struct CheckinRequest {
  std::string version = std::string(kRunnerVersion);
  std::optional<std::string> applied_artifact;
  Health health = Health::Healthy;
  std::optional<std::string> message;
  std::optional<BrowserStatus> browser;
  std::optional<DesktopStatus> desktop;
  std::uint64_t results_dropped = 0;
  std::optional<ExploreCapacity> explore;
  std::optional<UsageReport> usage;
  std::uint32_t test_api = 1;
  std::optional<RunnerLoad> load;
  std::optional<bool> live;
  friend bool operator==(const CheckinRequest&, const CheckinRequest&) = default;
};

// The compact JSON text of the body.
std::string write_checkin_request(const CheckinRequest& request);

// The server has drained the runner: monitors keep running, no new suite cases, exploration
// sessions or trial runs are taken.
struct Drained {
  std::optional<std::string> reason;
  std::optional<time::Timestamp> since;
  friend bool operator==(const Drained&, const Drained&) = default;
};

// The log line of the marker: "Drained by the server[: <reason>]; monitors keep running, no new
// suite cases, sessions or trial runs", the server's reason quoted and cut as `logged_text` does.
std::string drained_text(const Drained& drained);

// How long the runner waits when the answer says nothing.
inline constexpr std::uint64_t kDefaultNextCheckinSeconds = 60;

struct CheckinResponse {
  std::optional<std::string> desired_artifact;
  std::uint64_t next_checkin_s = kDefaultNextCheckinSeconds;
  std::optional<Drained> drained;
  friend bool operator==(const CheckinResponse&, const CheckinResponse&) = default;
};

// Reads the whole answer body. Every member may be missing; the array form may be cut short after
// its first value, but an empty array is refused. Fails with the JSON reader's message and place.
Result<CheckinResponse> read_checkin_response(std::string_view body);

// Reads one `Drained` document (an object or the array of its two values, possibly empty).
Result<Drained> read_drained(std::string_view text);

}  // namespace tav::agent::wire

template <>
struct tav::json::Enum<tav::agent::wire::Health> {
  static constexpr std::string_view name = "Health";
  static constexpr std::array<std::string_view, 3> names = {"healthy", "degraded", "failed"};
};

template <>
struct tav::json::Record<tav::agent::wire::ExploreCapacity> {
  using T = tav::agent::wire::ExploreCapacity;
  static constexpr std::string_view name = "ExploreCapacity";
  static constexpr auto members = std::tuple{
      required("sessions", &T::sessions),
      defaulted("desktop", &T::desktop).omit_if_false(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::UsageReport> {
  using T = tav::agent::wire::UsageReport;
  static constexpr std::string_view name = "UsageReport";
  static constexpr auto members = std::tuple{
      optional("last_collection", &T::last_collection).omit_if_none(),
      optional("error", &T::error).omit_if_none(),
      required("products", &T::products),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::SlotUse> {
  using T = tav::agent::wire::SlotUse;
  static constexpr std::string_view name = "SlotUse";
  static constexpr auto members = std::tuple{
      required("busy", &T::busy),
      required("total", &T::total),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::RunnerLoad> {
  using T = tav::agent::wire::RunnerLoad;
  static constexpr std::string_view name = "RunnerLoad";
  static constexpr auto members = std::tuple{
      required("monitors", &T::monitors),
      required("cases", &T::cases),
      required("sessions", &T::sessions),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::CheckinRequest> {
  using T = tav::agent::wire::CheckinRequest;
  static constexpr std::string_view name = "CheckinRequest";
  static constexpr auto members = std::tuple{
      required("version", &T::version),
      optional("applied_artifact", &T::applied_artifact),
      required("health", &T::health),
      optional("message", &T::message),
      optional("browser", &T::browser).omit_if_none(),
      optional("desktop", &T::desktop).omit_if_none(),
      required("results_dropped", &T::results_dropped),
      optional("explore", &T::explore).omit_if_none(),
      optional("usage", &T::usage).omit_if_none(),
      required("test_api", &T::test_api),
      optional("load", &T::load).omit_if_none(),
      optional("live", &T::live).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::Drained> {
  using T = tav::agent::wire::Drained;
  static constexpr std::string_view name = "Drained";
  static constexpr auto members = std::tuple{
      optional("reason", &T::reason),
      optional("since", &T::since),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::CheckinResponse> {
  using T = tav::agent::wire::CheckinResponse;
  static constexpr std::string_view name = "CheckinResponse";
  static constexpr auto members = std::tuple{
      optional("desired_artifact", &T::desired_artifact),
      defaulted("next_checkin_s", &T::next_checkin_s),
      optional("drained", &T::drained),
  };
};
