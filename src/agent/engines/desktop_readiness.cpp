// Whether the desktop user's session can take a test now, and the console hand-off of a session
// whose remote client went away.
#include <atomic>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "agent/engines/runner_engines.h"
#include "base/async/blocking.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/log/output.h"

namespace tav::agent::engines {
namespace {

std::atomic<bool>& handoff_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

spdlog::logger& readiness_log() { return log::logger("tavolin_agent::engines"); }

constexpr std::string_view kLockedText = "the session is locked; input does not reach apps";
constexpr std::string_view kDisconnectedText =
    "the session is disconnected (an RDP client left); nothing renders until it is connected to the console";
constexpr std::string_view kLockedWhenDisconnectedText =
    "the session was locked when it was disconnected; the service does not connect it to the console, a "
    "person "
    "logs on to it";
constexpr auto kPauseAfterHandoff = std::chrono::milliseconds(500);

// Where the assessment goes after the session's own state.
enum class Memory { Locked, Disconnected, Clear, Keep };

struct Verdict {
  wire::SessionState state = wire::SessionState::Active;
  std::optional<std::string> message;
  bool admin = false;
  std::optional<std::uint32_t> session;
  Memory memory = Memory::Clear;
};

}  // namespace

void request_console_handoff_now() { handoff_requested().store(true); }

bool take_console_handoff_request() { return handoff_requested().exchange(false); }

boost::asio::awaitable<void> RunnerEngines::assess_desktop() {
  return async::on_strand(strand_, [](std::shared_ptr<RunnerEngines> self) -> boost::asio::awaitable<void> {
    self->assess_here();
    co_return;
  }(shared_from_this()));
}

void RunnerEngines::reassess_desktop() {
  on_strand_now([](RunnerEngines& self) { self.assess_here(); });
}

void RunnerEngines::assess_here() {
  std::optional<desktop::protocol::Usable> reported;
  if (auto slot = worker_slot_.try_lock()) {
    if (worker_ && desktop::client::worker_is_running(*worker_))
      reported = desktop::client::worker_desktop_state(*worker_);
  }
  if (std::holds_alternative<DesktopUnavailable>(settings_.desktop_mode)) return;
  const auto clear_failure = [this] { worker_failure_.reset(); };

  Verdict verdict;
  bool shared_checks = true;
  if (const auto* mode = std::get_if<UserSession>(&settings_.desktop_mode)) {
    const auto entry = platform::find_user_session(*platform_, mode->user);
    if (!entry) {
      verdict.state = wire::SessionState::LoggedOff;
      verdict.message =
          fmt::format("{} is not logged on; desktop tests need its session (autologon)", mode->user);
      clear_failure();
      shared_checks = false;
    } else {
      verdict.session = entry->id;
      switch (entry->connection) {
        case platform::SessionConnection::Active:
          if (entry->lock == platform::SessionLock::Locked) {
            verdict.state = wire::SessionState::Locked;
            verdict.message = std::string(kLockedText);
          }
          break;
        case platform::SessionConnection::Disconnected:
          verdict.state = wire::SessionState::Disconnected;
          verdict.message = std::string(kDisconnectedText);
          break;
        case platform::SessionConnection::Other:
          verdict.state = wire::SessionState::Other;
          verdict.message = "the session is other";
          break;
      }
      const auto admin = platform_->session_user_is_admin(entry->id);
      if (!admin) {
        verdict.state = wire::SessionState::Failed;
        verdict.message =
            fmt::format("checking whether {} is an administrator: {}", mode->user, admin.error().text());
      } else if (admin.value() && !mode->allow_admin) {
        verdict.state = wire::SessionState::Failed;
        verdict.message = desktop_user_text(mode->user);
      } else {
        verdict.admin = admin.value();
      }
      switch (verdict.state) {
        case wire::SessionState::Active:
          break;
        case wire::SessionState::Locked:
          clear_failure();
          verdict.memory = Memory::Locked;
          shared_checks = false;
          break;
        case wire::SessionState::Disconnected:
          clear_failure();
          verdict.memory = Memory::Disconnected;
          shared_checks = false;
          break;
        case wire::SessionState::Other:
          clear_failure();
          verdict.memory = Memory::Keep;
          shared_checks = false;
          break;
        default:
          shared_checks = false;
          break;
      }
    }
  }

  if (shared_checks) {
    std::optional<std::string> failure = worker_failure_;
    if (failure) {
      verdict.state = wire::SessionState::Failed;
      verdict.message = std::move(failure);
    } else if (auto unclean = desktop_unclean_reason()) {
      verdict.state = wire::SessionState::Failed;
      verdict.message = fmt::format("the desktop cleanup left it unclean: {}", *unclean);
    } else if (reported && *reported != desktop::protocol::Usable::Active) {
      switch (*reported) {
        case desktop::protocol::Usable::Locked:
          verdict.state = wire::SessionState::Locked;
          verdict.message = "the session is locked";
          verdict.memory = Memory::Locked;
          break;
        case desktop::protocol::Usable::Disconnected:
          verdict.state = wire::SessionState::Disconnected;
          verdict.message = "the session is disconnected (no client is connected; nothing renders)";
          verdict.memory = Memory::Disconnected;
          break;
        case desktop::protocol::Usable::SecureDesktop:
          verdict.state = wire::SessionState::SecureDesktop;
          verdict.message = "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)";
          break;
        case desktop::protocol::Usable::Paused:
          verdict.state = wire::SessionState::Paused;
          verdict.message = "tests are paused on this desktop (its Tavolin tray icon)";
          break;
        case desktop::protocol::Usable::Active:
          break;
      }
    }
  }

  switch (verdict.memory) {
    case Memory::Locked:
      if (!std::exchange(session_was_locked_, true) && verdict.session) set_locked_marker(verdict.session);
      break;
    case Memory::Disconnected:
      if (session_was_locked_) verdict.message = std::string(kLockedWhenDisconnectedText);
      break;
    case Memory::Clear:
      if (std::exchange(session_was_locked_, false)) set_locked_marker(std::nullopt);
      break;
    case Memory::Keep:
      break;
  }

  publish([&](Published& shared) {
    if (verdict.session) shared.desktop.session = verdict.session;
    shared.desktop.state = verdict.state;
    shared.desktop.available = verdict.state == wire::SessionState::Active;
    shared.desktop.message = std::move(verdict.message);
    shared.desktop.admin = verdict.admin;
    shared.desktop.holder = shared.holder;
  });
}

boost::asio::awaitable<std::optional<wire::SessionState>> RunnerEngines::refresh_desktop_state() {
  co_await assess_desktop();
  co_return desktop_status().state;
}

std::optional<std::string> RunnerEngines::desktop_admin_note() const {
  const auto* mode = std::get_if<UserSession>(&settings_.desktop_mode);
  if (mode == nullptr) return std::nullopt;
  const wire::DesktopStatus status = desktop_status();
  if (status.admin) {
    return fmt::format(
        "desktop_user {} is an administrator (allow_admin_desktop_user): this runner receives no secret "
        "values",
        mode->user);
  }
  const std::string refusal = desktop_user_text(mode->user);
  if (status.message == refusal) return refusal;
  return std::nullopt;
}

boost::asio::awaitable<void> RunnerEngines::hand_session_to_console() {
  return async::on_strand(strand_, hand_off_here());
}

boost::asio::awaitable<void> RunnerEngines::hand_off_here() {
  const auto* mode = std::get_if<UserSession>(&settings_.desktop_mode);
  const auto entry = mode != nullptr ? platform::find_user_session(*platform_, mode->user) : std::nullopt;
  if (mode == nullptr || !entry) {
    assess_here();
    co_return;
  }
  const bool requested = take_console_handoff_request();
  if (entry->connection == platform::SessionConnection::Active) backoff_ = HandoffBackoff{};
  if (entry->connection == platform::SessionConnection::Disconnected) {
    bool attempt = requested;
    if (settings_.auto_reconnect && !session_was_locked_) {
      attempt = requested || !backoff_.next_at || clock_->monotonic_now() >= *backoff_.next_at;
    }
    if (attempt) {
      readiness_log().info(
          "desktop session disconnected; attempting console handoff session={} user={} requested={}",
          entry->id, mode->user, requested);
      // tscon.exe blocks until it ends (bounded by the platform): on the blocking pool.
      auto tscon = [platform = platform_, session = entry->id] {
        return platform->tscon_to_console(session);
      };
      auto handed = co_await async::run_blocking(std::move(tscon));
      if (!handed) co_return;
      const Result<void> moved = std::move(*handed);
      std::chrono::seconds pause{0};
      if (moved) {
        backoff_.failures = 0;
        pause = handoff_pause(0);
      } else {
        pause = handoff_pause(backoff_.failures);
        if (backoff_.failures < std::numeric_limits<std::uint32_t>::max()) ++backoff_.failures;
      }
      backoff_.next_at = saturating_add(clock_->monotonic_now(), pause);
      if (moved) {
        readiness_log().info("console handoff succeeded session={} user={}", entry->id, mode->user);
        publish([&](Published& shared) { shared.desktop.reconnected_at = clock_->now(); });
        if (system_.pause) {
          co_await system_.pause(kPauseAfterHandoff);
        } else {
          co_await async::sleep_for(*clock_, kPauseAfterHandoff);
        }
      } else {
        readiness_log().warn("console handoff failed: {} session={} user={} retry_in_s={}",
                             moved.error().text(), entry->id, mode->user, pause.count());
      }
    }
  }
  assess_here();
}

}  // namespace tav::agent::engines
