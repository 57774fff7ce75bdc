// The enrolment exchange: the body that a runner without a runner token posts to "enroll", and
// the server's answer with the runner's instance id and token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "agent/wire/runner_status.h"
#include "base/error.h"
#include "base/json/record.h"

namespace tav::agent::wire {

struct EnrollRequest {
  std::string hostname;
  std::string os = "windows";
  std::string arch = "x86_64";
  std::string version = std::string(kRunnerVersion);
  std::optional<BrowserStatus> browser;
  std::optional<DesktopStatus> desktop;
  friend bool operator==(const EnrollRequest&, const EnrollRequest&) = default;
};

// The body that both senders build: the constants, the browser snapshot, and the desktop
// snapshot only when the desktop engine is enabled.
EnrollRequest build_enroll_request(std::string hostname, BrowserStatus browser, DesktopStatus desktop);

// The compact JSON text of the body.
std::string write_enroll_request(const EnrollRequest& request);

struct EnrollResponse {
  std::string instance_id;
  std::string token;  // the runner token: a secret, never logged
  bool pending_approval = false;
  friend bool operator==(const EnrollResponse&, const EnrollResponse&) = default;
};

// Reads the whole answer body: an object (unknown members skipped, duplicates refused) or the
// array of the three values, which may lack `pending_approval`. Fails with the JSON reader's
// message and place.
Result<EnrollResponse> read_enroll_response(std::string_view body);

}  // namespace tav::agent::wire

template <>
struct tav::json::Record<tav::agent::wire::EnrollRequest> {
  using T = tav::agent::wire::EnrollRequest;
  static constexpr std::string_view name = "EnrollRequest";
  static constexpr auto members = std::tuple{
      required("hostname", &T::hostname),
      required("os", &T::os),
      required("arch", &T::arch),
      required("version", &T::version),
      optional("browser", &T::browser).omit_if_none(),
      optional("desktop", &T::desktop).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::EnrollResponse> {
  using T = tav::agent::wire::EnrollResponse;
  static constexpr std::string_view name = "EnrollResponse";
  static constexpr auto members = std::tuple{
      required("instance_id", &T::instance_id),
      required("token", &T::token).secret(),
      defaulted("pending_approval", &T::pending_approval),
  };
};
