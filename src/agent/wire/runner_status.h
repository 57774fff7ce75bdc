// The runner descriptions that the enrolment and check-in bodies carry: what the browser engine
// and the desktop engine can run now, and which run holds the desktop.
//
// Both bodies write these records the same way, compact, members in the order declared here; a
// member said to be left out is missing from the object (never null), and `message` is always
// written, null when there is none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "base/json/timestamp_form.h"
#include "base/json/uuid_form.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"
#include "core/browser_product.h"
#include "desktop/protocol/session.h"
#include "runner/api/live_records.h"

namespace tav::agent::wire {

// The runner's version text, sent at enrolment and at every check-in.
inline constexpr std::string_view kRunnerVersion = "1.0.0-rc.9";

// Which browser the engine found.
using core::BrowserProduct;

// The state of the desktop user's session as last observed.
enum class SessionState : std::uint8_t {
  Active,
  Locked,
  Disconnected,
  LoggedOff,
  SecureDesktop,
  Paused,
  Failed,
  Other,
};

// The kind of a run: a scheduled monitor run, a monitor run on request, a suite case, an
// exploration session, a trial run. The runner's own, which its live boards carry.
using RunKind = runner::api::RunKind;

// The desktop's screen as the desktop worker last reported it.
using desktop::protocol::Screen;

// The run that holds the desktop.
struct RunRef {
  RunKind kind = RunKind::Monitor;
  std::string name;
  std::optional<Uuid> case_id;
  std::optional<Uuid> session;
  std::optional<Uuid> suite_run;
  friend bool operator==(const RunRef&, const RunRef&) = default;
};

// How messages name the run that holds the desktop: its kind's label, a blank and its name
// ("case Checkout", "trial run of Checkout").
std::string desktop_holder_label(const RunRef& holder);

struct BrowserStatus {
  bool available = false;
  std::optional<BrowserProduct> product;
  std::optional<std::string> version;
  std::uint32_t concurrency = 0;
  std::optional<std::string> message;
  friend bool operator==(const BrowserStatus&, const BrowserStatus&) = default;
};

struct DesktopStatus {
  bool enabled = false;
  // True exactly when `state` is `Active`; kept by the desktop engine.
  bool available = false;
  std::optional<std::string> user;
  std::optional<std::uint32_t> session;
  std::optional<SessionState> state;
  std::vector<std::string> apps;
  std::vector<std::string> app_names;
  bool admin = false;
  std::optional<Screen> screen;
  std::optional<RunRef> holder;
  std::optional<time::Timestamp> reconnected_at;
  std::optional<std::string> message;
  friend bool operator==(const DesktopStatus&, const DesktopStatus&) = default;
};

}  // namespace tav::agent::wire

template <>
struct tav::json::Enum<tav::agent::wire::SessionState> {
  static constexpr std::string_view name = "SessionState";
  static constexpr std::array<std::string_view, 8> names = {
      "active", "locked", "disconnected", "logged-off", "secure-desktop", "paused", "failed", "other",
  };
};

template <>
struct tav::json::Enum<tav::agent::wire::RunKind> {
  static constexpr std::string_view name = "RunKind";
  static constexpr std::array<std::string_view, 5> names = {"monitor", "manual", "case", "session", "trial"};
};

template <>
struct tav::json::Record<tav::agent::wire::RunRef> {
  using T = tav::agent::wire::RunRef;
  static constexpr std::string_view name = "RunRef";
  static constexpr auto members = std::tuple{
      required("kind", &T::kind),
      required("name", &T::name),
      optional("case", &T::case_id).omit_if_none(),
      optional("session", &T::session).omit_if_none(),
      optional("suite_run", &T::suite_run).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::BrowserStatus> {
  using T = tav::agent::wire::BrowserStatus;
  static constexpr std::string_view name = "BrowserStatus";
  static constexpr auto members = std::tuple{
      required("available", &T::available),
      optional("product", &T::product).omit_if_none(),
      optional("version", &T::version).omit_if_none(),
      required("concurrency", &T::concurrency),
      optional("message", &T::message),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::DesktopStatus> {
  using T = tav::agent::wire::DesktopStatus;
  static constexpr std::string_view name = "DesktopStatus";
  static constexpr auto members = std::tuple{
      required("enabled", &T::enabled),
      required("available", &T::available),
      optional("user", &T::user).omit_if_none(),
      optional("session", &T::session).omit_if_none(),
      optional("state", &T::state).omit_if_none(),
      required("apps", &T::apps),
      defaulted("app_names", &T::app_names).omit_if_empty(),
      defaulted("admin", &T::admin).omit_if_false(),
      optional("screen", &T::screen).omit_if_none(),
      optional("holder", &T::holder).omit_if_none(),
      optional("reconnected_at", &T::reconnected_at).omit_if_none(),
      optional("message", &T::message),
  };
};
