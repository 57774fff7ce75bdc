// The three tasks that tie a worker client to its worker's standard streams.
#include <exception>
#include <utility>

#include <boost/asio/error.hpp>

#include "base/log/output.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "desktop/client/internal/worker_core.h"
#include "desktop/protocol/line_values.h"
#include "desktop/protocol/response.h"

namespace tav::desktop::client::internal {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDesktopStatePrefix = "tavolin-agent: desktop ";
constexpr std::string_view kStopSharingLine = "tavolin-agent: stop sharing this desktop";
constexpr std::string_view kDetachLine = "tavolin-agent: detach safely to console";

spdlog::logger& client_log() {
  static spdlog::logger& log = tav::log::logger("tav_desktop::client");
  return log;
}

spdlog::logger& worker_log() {
  static spdlog::logger& log = tav::log::logger("desktop_worker");
  return log;
}

WorkerError line_too_long(std::string_view stream) {
  return WorkerError::client(fmt::format("the worker wrote a line longer than {} MiB on its {} and was ended",
                                         async::kDefaultMaxLineBytes >> 20, stream));
}

// The next line of one of the worker's streams, as its bytes; none at its end or at a read error. A
// line past the limit ends the worker.
asio::awaitable<std::optional<std::string>> next_raw_line(async::LineReader& reader, WorkerCore& core,
                                                          std::string_view stream) {
  auto line = co_await reader.read_line();
  if (!line) {
    if (line.error() == asio::error::message_size) {
      const WorkerError error = line_too_long(stream);
      client_log().warn("{}", error.text());
      end_worker_core(core, error);
    }
    co_return std::nullopt;
  }
  co_return std::move(line).value();
}

// The next answer line; none also at text that is not UTF-8 (the worker writes UTF-8 only).
asio::awaitable<std::optional<std::string>> next_answer_line(async::LineReader& reader, WorkerCore& core) {
  auto line = co_await next_raw_line(reader, core, "standard output");
  if (line && !text::is_valid_utf8(*line)) co_return std::nullopt;
  co_return line;
}

// The outcome that an answer line carries.
Answer outcome_of(protocol::Response response) {
  if (response.err) return WorkerError::worker(std::move(*response.err));
  if (response.ok) return boost::outcome_v2::success(std::move(*response.ok));
  return boost::outcome_v2::success(json::Value());
}

// The end of the answer stream: no answer will come for any waiting request.
void close_pending(WorkerCore& core) {
  core.running.exchange(false);
  std::unordered_map<std::uint64_t, PendingRequest> waiting;
  {
    const std::lock_guard lock(core.mutex);
    waiting.swap(core.pending);
  }
  for (auto& [id, request] : waiting) request.slot->close();
}

void deliver(WorkerCore& core, protocol::Response response) {
  const std::lock_guard lock(core.mutex);
  auto entry = core.pending.extract(response.id);
  // No entry: the request was answered, ended or never made; the answer has nobody to go to.
  if (entry.empty()) return;
  entry.mapped().slot->complete(outcome_of(std::move(response)));
}

// The next request line for the writer; none once the queue is closed and empty (or the wait was
// cancelled).
asio::awaitable<std::optional<std::string>> next_request_line(WorkerCore& core) {
  for (;;) {
    {
      const std::lock_guard lock(core.mutex);
      if (!core.lines.empty()) {
        std::string line = std::move(core.lines.front());
        core.lines.pop_front();
        co_return line;
      }
      if (core.lines_closed) co_return std::nullopt;
    }
    if (!co_await core.line_ready.wait()) co_return std::nullopt;
  }
}

}  // namespace

bool queue_request(WorkerCore& core, std::uint64_t id, PendingRequest request, std::string line) {
  {
    const std::lock_guard lock(core.mutex);
    if (core.lines_closed) return false;
    core.pending.emplace(id, std::move(request));
    core.lines.push_back(std::move(line));
  }
  core.line_ready.notify();
  return true;
}

void close_requests(WorkerCore& core) {
  {
    const std::lock_guard lock(core.mutex);
    core.lines_closed = true;
  }
  core.line_ready.notify();
}

void end_process(WorkerCore& core) {
  const std::lock_guard lock(core.mutex);
  core.process.reset();  // kills and reaps the process while the lock is held, so nobody sees it half-ended
}

void end_worker_core(WorkerCore& core, const WorkerError& failure) {
  core.running.exchange(false);
  // The waiting requests are taken before the process ends: the end of its output would otherwise
  // race us to them, and they would read "the worker has stopped" instead of why it was ended.
  std::unordered_map<std::uint64_t, PendingRequest> waiting;
  {
    const std::lock_guard lock(core.mutex);
    waiting.swap(core.pending);
    core.process.reset();
  }
  for (auto& [id, request] : waiting) request.slot->complete(failure);
}

asio::awaitable<void> worker_writer_task(async::LineWriter input, std::shared_ptr<WorkerCore> core) {
  while (auto line = co_await next_request_line(*core)) {
    // A request that is not written stays waiting until its limit, the end of the answers or the end
    // of the worker; the writer stops, and so does every later request.
    if (!co_await input.write_line(std::move(*line))) break;
  }
  core->running.exchange(false);
  close_requests(*core);
  input.close();
}

asio::awaitable<void> worker_answer_reader(async::LineReader output, std::shared_ptr<WorkerCore> core) {
  while (auto line = co_await next_answer_line(output, *core)) {
    auto response = read_answer_line(*line);
    if (!response) {
      client_log().warn("desktop worker: unreadable answer: {}", logged_worker_text(response.error().text()));
      continue;
    }
    if (response.value().id == 0) {
      // The worker could not read one of our lines: a fault of ours or of the pipe worth seeing.
      const std::string_view reason =
          response.value().err ? std::string_view(response.value().err->message) : "no reason given";
      client_log().warn("desktop worker: the worker could not read a request: {}",
                        logged_worker_text(reason));
      continue;
    }
    deliver(*core, std::move(response).value());
  }
  close_pending(*core);
}

void handle_status_line(std::string_view line, const StatusTargets& targets) {
  if (line.starts_with(kDesktopStatePrefix) && targets.state) {
    if (auto usable = protocol::usable_from_name(line.substr(kDesktopStatePrefix.size()))) {
      targets.state->value.store(usable.value());
    }
  }
  if (line == kStopSharingLine && targets.stop_sharing) targets.stop_sharing->exchange(true);
  if (line == kDetachLine) {
    if (targets.detach) targets.detach->exchange(true);
    if (targets.detach_hook) targets.detach_hook();
  }
  if (line.size() <= kMaxLoggedWorkerText) {
    worker_log().info("{}", line);
  } else {
    worker_log().info("{} … (cut, {} bytes in all)", text::clip_bytes(line, kMaxLoggedWorkerText),
                      line.size());
  }
}

std::string status_line_text(std::string_view bytes) { return text::to_valid_utf8(bytes); }

Result<protocol::Response> read_answer_line(std::string_view line) {
  if (protocol::line_has_too_many_values(line)) {
    return make_error("the line holds more than {} JSON values, the limit of one answer", kMaxAnswerValues);
  }
  return protocol::deserialize_response(line);
}

std::string logged_worker_text(std::string_view text) {
  if (text.size() <= kMaxLoggedWorkerText) return text::quoted(text);
  return fmt::format("{} … (cut, {} bytes in all)",
                     text::quoted(text::clip_bytes(text, kMaxLoggedWorkerText)), text.size());
}

asio::awaitable<void> worker_stderr_reader(async::LineReader errors, StatusTargets targets,
                                           std::shared_ptr<WorkerCore> core) {
  // Read as bytes: one line that is not UTF-8 must not silence the status lines after it.
  while (auto line = co_await next_raw_line(errors, *core, "standard error")) {
    handle_status_line(status_line_text(*line), targets);
  }
}

}  // namespace tav::desktop::client::internal
