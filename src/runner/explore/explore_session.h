// One exploration session in the runner: a browser page or a desktop app lent to a person who
// drives it one script at a time. Each step is a small run (`run::internal::run_script_within`) on
// the target that stays open between steps, under the session's own run control (30 s a step, 15 s
// for the reply's reads), and is answered with where the surface stands (`StepReply`).
//
// Not thread-safe: the owner serialises every call (the agent holds the session's own async lock),
// so no two operations of one session overlap. The session keeps only shared handles; it may be
// dropped on any thread once closed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "base/time/slow_build.h"
#include "runner/api/run_result.h"
#include "runner/api/step_reply.h"
#include "runner/calls/run_state.h"
#include "runner/run/run_test.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/test_browser.h"

namespace tav::runner::live {
class LiveBoard;
}  // namespace tav::runner::live

namespace tav::runner::explore {

// The body of an "open" request: a browser session (no `app`) or a desktop session (`app` given),
// where it starts, which hosts it may reach, how its page looks, and the secrets that come with it.
// Every key has a default, so the empty object and the empty array (the array form takes 0 to 9
// values) are complete. Keys are snake_case and matched exactly; a key the record does not know is
// skipped unchecked. `start_url` refuses null (it is a text, empty by default); `app`, `viewport`
// and `browser` read null as absent; the lists and maps refuse null. `viewport` and `browser` are
// the camelCase records of spec/objects/browser_section.h, read at once: an invalid browser section
// fails the whole body, so no session is opened with half of its settings.
struct OpenOptions {
  std::string start_url;
  std::optional<std::string> app;  // present: a desktop session of that app
  std::vector<std::string> args;
  std::vector<std::string> allow_hosts;
  std::optional<spec::Viewport> viewport;
  std::optional<spec::Browser> browser;  // when given, start_url, allow_hosts and viewport are unused
  std::map<std::string, std::string> secret_values;     // secret values by name
  std::map<std::string, std::string> secrets_withheld;  // passed on to the session unchanged
  bool screenshot = false;
  friend bool operator==(const OpenOptions&, const OpenOptions&) = default;
};

// Reads the body; fails with the reader's description of what does not fit.
Result<OpenOptions> read_open_options(const json::Value& body);

// The limits of every step of a session.
run::RunLimits explore_run_limits();

inline constexpr auto kExploreStepBudget = std::chrono::seconds(30);
inline constexpr auto kExploreReplyBudget = std::chrono::seconds(15);
inline constexpr auto kExploreIdleLimit = std::chrono::seconds(600);
inline constexpr auto kExploreAgeLimit = std::chrono::seconds(1800);
inline constexpr std::string_view kNoSnapshotText = "(no snapshot: the page did not answer)\n";
inline constexpr std::string_view kHostGuardAdvice =
    "if the page needs one of these hosts (scripts, styles, APIs; not trackers), add it to allowHosts and "
    "start a new session\n";

// The fixed waits of a session, shortened by tests. The page's opening only ends a browser that
// hangs, so an instrumented build stretches it (base/time/slow_build.h).
struct ExploreTimes {
  std::chrono::steady_clock::duration open_page = time::hang_bound(std::chrono::seconds(15));
  std::chrono::steady_clock::duration open_app = std::chrono::seconds(45);
  std::chrono::steady_clock::duration read = std::chrono::seconds(10);
  std::chrono::steady_clock::duration before_screenshot = std::chrono::milliseconds(400);
};

class ExploreSession {
 public:
  struct Opened;
  // Opens the target on `engine` (the browser, or the desktop worker for an options' `app`), runs
  // the opening step (a browser session goes to its start URL) and answers its reply. Fails with
  // the one text of the open: the target mismatch, "browser: …", the desktop's state text or
  // "start: …". `clock` gives the instants of idle time and age.
  static boost::asio::awaitable<Result<Opened, std::string>> open(run::RunEngine engine, OpenOptions options,
                                                                  std::shared_ptr<live::LiveBoard> live,
                                                                  std::shared_ptr<const time::Clock> clock,
                                                                  ExploreTimes times = {});

  ExploreSession(const ExploreSession&) = delete;
  ExploreSession& operator=(const ExploreSession&) = delete;
  ~ExploreSession();

  // Runs `script` as one step (checked first) and answers where the surface stands. A closed
  // session answers "the session is closed" without touching the target.
  boost::asio::awaitable<api::StepReply> step(std::string script, bool screenshot);
  // A step with the empty script.
  boost::asio::awaitable<api::StepReply> observe(bool screenshot) { return step(std::string(), screenshot); }
  // Marks the session closed, records its end on the live board ("the session ended", with the
  // last script run's outcome) and closes the target. Only the first call does anything.
  boost::asio::awaitable<void> close();

  // The earlier of 600 s after the last use and 1800 s after the open.
  time::MonotonicInstant expires_at() const;
  // Closed, or its page crashed or closed, or its worker ended.
  bool gone() const;
  bool closed() const { return closed_; }
  bool is_desktop() const;
  api::RunOutcome outcome() const { return outcome_; }

 private:
  struct State;
  explicit ExploreSession(std::unique_ptr<State> state);

  // The session runs on a strand of its own, as a test run does (runner/engine/run_control.h): the
  // public operations hand themselves over to it and do their work here.
  static boost::asio::awaitable<Result<Opened, std::string>> open_on_strand(
      run::RunEngine engine, OpenOptions options, std::shared_ptr<live::LiveBoard> live,
      std::shared_ptr<const time::Clock> clock, ExploreTimes times);
  boost::asio::awaitable<api::StepReply> step_on_strand(std::string script, bool screenshot);
  boost::asio::awaitable<void> close_on_strand();

  boost::asio::awaitable<api::RunResult> run_step_script(std::string script, bool opening);
  boost::asio::awaitable<api::StepReply> reply(const api::RunResult& result, bool screenshot);

  std::unique_ptr<State> state_;
  time::MonotonicInstant opened_at_{};
  time::MonotonicInstant last_used_{};
  bool closed_ = false;
  api::RunOutcome outcome_ = api::RunOutcome::Passed;
};

struct ExploreSession::Opened {
  std::shared_ptr<ExploreSession> session;
  api::StepReply reply;
};

// The output with the host-guard advice appended when the guard refused hosts.
std::optional<std::string> explore_output_with_advice(std::optional<std::string> output);

}  // namespace tav::runner::explore

template <>
struct tav::json::Record<tav::runner::explore::OpenOptions> {
  using T = tav::runner::explore::OpenOptions;
  static constexpr std::string_view name = "OpenOptions";
  static constexpr auto members = std::tuple{
      defaulted("start_url", &T::start_url),
      optional("app", &T::app),
      defaulted("args", &T::args),
      defaulted("allow_hosts", &T::allow_hosts),
      optional("viewport", &T::viewport),
      optional("browser", &T::browser),
      defaulted("secret_values", &T::secret_values),
      defaulted("secrets_withheld", &T::secrets_withheld),
      defaulted("screenshot", &T::screenshot),
  };
};
