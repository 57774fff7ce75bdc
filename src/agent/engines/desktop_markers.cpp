// The desktop cleanup's state between runs, and the two marker files through which the facts that
// matter survive a restart: `desktop-run.json` (a run began and was not cleaned up after) and
// `desktop-locked.json` (the session was locked). A marker belongs to the current session only when
// the desktop user's session has the same id and the same logon time.
//
// Markers are written whole through the private-file writer: it never follows a link planted at
// the marker's path, and a failed write leaves the old file as it was.
#include <fstream>
#include <sstream>
#include <system_error>

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>

#include "agent/config/file_read.h"
#include "agent/engines/runner_engines.h"
#include "base/async/blocking.h"
#include "base/async/notify.h"
#include "base/async/runtime.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/log/output.h"
#include "base/path_text.h"
#include "platform/private_file.h"

namespace tav::agent::engines {

struct LockedFile {
  std::uint32_t session = 0;
  std::optional<std::uint64_t> logon_ms;
};

struct RunFile {
  std::uint32_t session = 0;
  std::optional<std::uint64_t> logon_ms;
  std::uint64_t since_ms = 0;
};

}  // namespace tav::agent::engines

template <>
struct tav::json::Record<tav::agent::engines::LockedFile> {
  using T = tav::agent::engines::LockedFile;
  static constexpr std::string_view name = "LockedFile";
  static constexpr auto members = std::tuple{
      required("session", &T::session),
      optional("logon_ms", &T::logon_ms).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::engines::RunFile> {
  using T = tav::agent::engines::RunFile;
  static constexpr std::string_view name = "RunFile";
  static constexpr auto members = std::tuple{
      required("session", &T::session),
      optional("logon_ms", &T::logon_ms).omit_if_none(),
      required("since_ms", &T::since_ms),
  };
};

namespace tav::agent::engines {
namespace {

constexpr std::string_view kLockedMarker = "desktop-locked.json";
constexpr std::string_view kRunMarker = "desktop-run.json";
// A marker is a few dozen bytes; anything much larger is not ours.
constexpr std::size_t kMaxMarkerBytes = 4096;

spdlog::logger& markers_log() { return log::logger("tavolin_agent::engines::cleanup"); }

// A marker that is missing, too large or no regular file (a FIFO there must not hold the start) is
// no marker.
std::optional<std::string> read_marker(const std::filesystem::path& path) {
  auto text = config::read_whole_file(path, kMaxMarkerBytes, config::IfMissing::Absent);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

template <typename T>
std::optional<T> parse_marker(const std::string& text) {
  auto record = json::read_text<T>(text);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

template <typename T>
void write_marker(const std::filesystem::path& path, const T& record) {
  const std::string text = json::write_compact(record);
  if (auto written = platform::write_private_file(path, text); !written) {
    markers_log().warn("writing {}: {}", path_to_utf8(path), written.error().text());
  }
}

void remove_marker(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

void RunnerEngines::queue_marker_work(std::function<void()> work) {
  markers_->waiting.push_back(std::move(work));
  if (!markers_->running) run_next_marker_work(strand_, markers_);
}

void RunnerEngines::run_next_marker_work(boost::asio::any_io_executor strand,
                                         std::shared_ptr<MarkerQueue> markers) {
  if (markers->waiting.empty()) {
    markers->running = false;
    return;
  }
  markers->running = true;
  std::function<void()> work = std::move(markers->waiting.front());
  markers->waiting.pop_front();
  async::blocking_pool(strand).post([work = std::move(work), strand, markers] {
    work();
    boost::asio::post(strand, [strand, markers] { run_next_marker_work(strand, markers); });
  });
}

boost::asio::awaitable<void> RunnerEngines::markers_written() {
  auto written = std::make_shared<async::Notify>();
  on_strand_now([written](RunnerEngines& self) { self.queue_marker_work([written] { written->notify(); }); });
  (void)co_await written->wait();
}

boost::asio::awaitable<void> RunnerEngines::recover_desktop_markers(std::filesystem::path state_dir,
                                                                    std::vector<std::string> spare) {
  return async::on_strand(strand_, recover_here(std::move(state_dir), std::move(spare)));
}

boost::asio::awaitable<void> RunnerEngines::recover_here(std::filesystem::path state_dir,
                                                         std::vector<std::string> spare) {
  cleanup_spare_ = std::move(spare);
  const std::filesystem::path locked = state_dir / kLockedMarker;
  const std::filesystem::path run = state_dir / kRunMarker;
  struct Found {
    std::optional<std::string> locked;
    std::optional<std::string> run;
  };
  auto reading = [locked, run] { return Found{read_marker(locked), read_marker(run)}; };
  auto found = co_await async::run_blocking(std::move(reading));
  if (!found) co_return;
  const auto* mode = std::get_if<UserSession>(&settings_.desktop_mode);
  // Whether a marker of (session, logon) belongs to the desktop user's logon now; none: leave it.
  const auto same_logon = [&](std::uint32_t session, std::optional<std::uint64_t> logon) {
    const auto entry = platform::find_user_session(*platform_, mode->user);
    if (!entry || entry->id != session) return false;
    return platform_->session_logon_time(entry->id) == logon;
  };

  if (found->locked) {
    if (const auto marker = parse_marker<LockedFile>(*found->locked); marker && mode != nullptr) {
      if (same_logon(marker->session, marker->logon_ms)) {
        markers_log().info(
            "the desktop session was locked when the service stopped: it is not connected to the console "
            "session={}",
            marker->session);
        session_was_locked_ = true;
      } else {
        queue_marker_work([locked] { remove_marker(locked); });
      }
    }
  }
  if (found->run) {
    if (const auto marker = parse_marker<RunFile>(*found->run); marker && mode != nullptr) {
      if (same_logon(marker->session, marker->logon_ms)) {
        markers_log().info(
            "a desktop run was not cleaned up after: its leftovers are swept session={} since_ms={}",
            marker->session, marker->since_ms);
        sweep_since_ = marker->since_ms;
      } else {
        queue_marker_work([run] { remove_marker(run); });
      }
    }
  }
  locked_marker_path_ = locked;
  run_marker_path_ = run;
  // The start waits for what it removed, so that it begins from the disk as it left it.
  co_await markers_written();
}

void RunnerEngines::write_run_marker(std::uint32_t session, std::uint64_t since_ms) {
  if (!run_marker_path_) return;
  queue_marker_work([path = *run_marker_path_,
                     record = RunFile{session, platform_->session_logon_time(session), since_ms}] {
    write_marker(path, record);
  });
}

void RunnerEngines::set_locked_marker(std::optional<std::uint32_t> session) {
  if (!locked_marker_path_) return;
  if (!session) {
    queue_marker_work([path = *locked_marker_path_] { remove_marker(path); });
    return;
  }
  queue_marker_work(
      [path = *locked_marker_path_, record = LockedFile{*session, platform_->session_logon_time(*session)}] {
        write_marker(path, record);
      });
}

}  // namespace tav::agent::engines
