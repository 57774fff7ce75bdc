// The paired runner of `tavolin-agent explore`: enrols with a one-time pairing code, then serves one
// person's exploration sessions and trial runs (the exploration poll loop), checks in every 60 s and
// runs the case loop once a first check-in went through, until stopped (Ctrl-C, or "Stop sharing
// this desktop" in the paired worker's tray menu); then it cancels those tasks and unpairs. Nothing
// is kept on disk: the runner token lives in memory only, and case results wait in a spool in
// memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/cases_state.h"
#include "agent/client/agent_client.h"
#include "agent/explore/explore_context.h"
#include "agent/runs/engines.h"
#include "agent/wire/checkin.h"
#include "base/async/notify.h"
#include "base/error.h"

namespace tav::agent::explore {

inline constexpr std::string_view kPairingCodeRefused =
    "the pairing code is invalid, used or expired; create a new one on the Tests page";
inline constexpr std::string_view kSharingStoppedFromTray = "Sharing stopped from the tray icon.\n";
inline constexpr auto kPairedCheckinPeriod = std::chrono::seconds(60);
inline constexpr auto kPairedTrayPeriod = std::chrono::milliseconds(500);

struct PairedSettings {
  std::string server_url;
  std::string pair;  // a secret: sent once, never logged
  std::uint32_t sessions = 2;
  std::optional<std::filesystem::path> ca_cert;
  bool desktop = false;
  std::string hostname;
};

// The console lines: standard output and standard error.
struct PairedConsole {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Resolves when the person stops the pairing (Ctrl-C); an error when the stop cannot be watched.
using PairedStop = std::function<boost::asio::awaitable<Result<void>>()>;
// The case loop that runs once the first check-in went through.
using PairedCaseLoop = std::function<boost::asio::awaitable<void>()>;

// What tests shorten or watch.
struct PairedExtras {
  std::chrono::steady_clock::duration checkin_period = kPairedCheckinPeriod;
  std::chrono::steady_clock::duration tray_period = kPairedTrayPeriod;
  ExploreContextOptions explore;  // sessions and desktop are the pairing's own
  std::function<void(std::shared_ptr<ExploreContext>)> on_context;
  // Instead of the case loop on the pairing's cases state.
  PairedCaseLoop case_loop;
};

// What ended the pairing.
enum class PairedStopSource : std::uint8_t { Interrupt, Tray };

// The check-in body of a paired runner; `spool_note` (the spool's problems) makes it "degraded".
wire::CheckinRequest paired_checkin_body(const runs::Engines& engines, std::uint32_t sessions, bool desktop,
                                         std::optional<std::string> spool_note);

// Checks in at once and then `period` after each cycle ends, until cancelled; a success notifies
// `ready`.
boost::asio::awaitable<void> paired_checkin_loop(client::AgentClient client, std::string token,
                                                 std::shared_ptr<runs::Engines> engines,
                                                 std::shared_ptr<cases::CasesState> cases,
                                                 std::shared_ptr<async::Notify> ready, std::uint32_t sessions,
                                                 bool desktop, std::chrono::steady_clock::duration period,
                                                 std::shared_ptr<const time::Clock> clock);

// Waits for the first good check-in, then runs the case loop, until cancelled.
boost::asio::awaitable<void> paired_case_task(std::shared_ptr<async::Notify> ready, PairedCaseLoop case_loop);

// Resolves once the paired worker's tray asked to stop sharing (asked every `period`); never
// without a desktop.
boost::asio::awaitable<void> paired_tray_stop(std::shared_ptr<runs::Engines> engines, bool desktop,
                                              std::chrono::steady_clock::duration period,
                                              std::shared_ptr<const time::Clock> clock);

// The whole pairing (see the file comment). `engines` are built by the caller, who closes them after.
boost::asio::awaitable<Result<void>> run_paired(PairedSettings settings,
                                                std::shared_ptr<runs::Engines> engines, PairedStop stop,
                                                PairedConsole console, PairedExtras extras = {});

}  // namespace tav::agent::explore
