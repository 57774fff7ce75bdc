// The engines as the runner service sees them: the shared browser that monitor runs open their
// contexts in, the desktop that desktop tests hold one at a time, and the statuses that the
// enrolment and the check-in report.
//
// An interface because tests put a scripted stand-in here; `RunnerEngines` (agent/engines) is the
// real one. Every member is safe to call from any task at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/wire/runner_status.h"
#include "base/async/semaphore.h"
#include "base/error.h"
#include "runner/api/run_result.h"
#include "runner/run/run_input.h"
#include "runner/run/run_test.h"

namespace tav::agent::runs {

// One hold of the desktop: the permit and the holder record, both given back when dropped.
class DesktopHold {
 public:
  DesktopHold() = default;
  DesktopHold(async::Permit permit, std::function<void()> on_release)
      : permit_(std::move(permit)), on_release_(std::move(on_release)) {}
  DesktopHold(DesktopHold&& other) noexcept
      : permit_(std::move(other.permit_)), on_release_(std::exchange(other.on_release_, nullptr)) {}
  DesktopHold& operator=(DesktopHold&&) = delete;
  ~DesktopHold() {
    if (on_release_) on_release_();
  }

  // True when the desktop is held.
  explicit operator bool() const { return static_cast<bool>(permit_); }

 private:
  async::Permit permit_;
  std::function<void()> on_release_;
};

class Engines {
 public:
  virtual ~Engines() = default;

  // The shared browser, started when none runs (or the last one ended); the outcome is recorded in
  // the browser status. Fails with the text that a run shows after "browser: ".
  virtual boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() = 0;
  // Runs one test on the engine that `probe_browser_engine` gave. Never fails: every failure is the
  // result's outcome.
  virtual boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine engine,
                                                                  const runner::run::RunInput& input,
                                                                  const runner::run::RunOptions& options) = 0;

  virtual wire::BrowserStatus browser_status() const = 0;
  virtual wire::DesktopStatus desktop_status() const = 0;
  // The server's drained note ("Drained by the server", "Drained: <reason>"), none when not drained.
  virtual void set_drained_note(std::optional<std::string> note) = 0;

  // Desktop tests. `desktop_lists_no_app`: `desktop_apps` and the app profiles are both empty.
  virtual bool desktop_lists_no_app() const = 0;
  // Waits for the desktop's one permit, records `holder`; the wait never fails (callers bound it).
  virtual boost::asio::awaitable<DesktopHold> hold_desktop(wire::RunRef holder) = 0;
  virtual std::optional<wire::RunRef> desktop_holder() const = 0;
  // The desktop now, or none when another run holds it; nothing waits.
  virtual std::optional<DesktopHold> try_hold_desktop(wire::RunRef /*holder*/) { return std::nullopt; }
  // The desktop worker in the desktop user's session, or the text a run shows after "desktop: ".
  virtual boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() = 0;
  // The app to start for the test's app text, or the refusal.
  virtual boost::asio::awaitable<Result<std::string>> admit_desktop_test(
      const runner::run::DesktopEngine& worker, std::string app) = 0;
  // The desktop check and the cleanup before a run: its notes, or the refusal.
  virtual boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() = 0;
  // The cleanup after a run: its notes.
  virtual boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() = 0;

  // The members below have defaults for engines without a desktop (engines.cpp). They are defined
  // in this library, which then holds the class's virtual table and type information: the sanitizer
  // build's checks of dynamic types name the type wherever an `Engines&` is used.

  // The service's desktop upkeep, called every few seconds: the console hand-off of a disconnected
  // session and, about once a minute, the cleanup of a desktop left unclean.
  virtual boost::asio::awaitable<void> desktop_upkeep();
  // Records whether some live view shows a run on the desktop now and, when the desktop worker's
  // note changes with it ("A live view shows this app"), sends the worker its new note.
  virtual boost::asio::awaitable<void> refresh_live_desktop_note(bool desktop_views);
  // True once the person at a paired runner's desktop chose "Stop sharing this desktop" in the
  // worker's tray menu; false without a worker.
  virtual boost::asio::awaitable<bool> stop_sharing_requested();

  // The care of the desktop before each check-in: the console hand-off, the desktop worker when the
  // session can have one (so a worker that failed to start is tried again at every check-in), the
  // cleanup of a desktop left unclean, and a fresh screen when the desktop is free. Yields the
  // worker's start failure, none when it started or was not needed.
  virtual boost::asio::awaitable<std::optional<std::string>> checkin_desktop_upkeep();
  // Assesses the desktop's state again (its session, the worker's last report).
  virtual void reassess_desktop();
  // The health note on an administrator desktop user, none otherwise.
  virtual std::optional<std::string> desktop_admin_note() const;
  // Sends a running desktop worker its note when it changed (after the drained note changed).
  virtual boost::asio::awaitable<void> resend_desktop_notice();
};

// The desktop note refresh of a live hub: the engines' own.
inline std::function<boost::asio::awaitable<void>(bool)> engines_desktop_note(
    std::shared_ptr<Engines> engines) {
  return [engines = std::move(engines)](bool desktop_views) {
    return engines->refresh_live_desktop_note(desktop_views);
  };
}

}  // namespace tav::agent::runs
