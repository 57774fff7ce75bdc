#include "desktop/client/worker_client.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/spawn.h"
#include "base/async/timeout.h"
#include "desktop/client/internal/worker_core.h"
#include "platform/session_spawner.h"

namespace tav::desktop::client {

namespace asio = boost::asio;
using internal::Answer;
using internal::AnswerSlot;
using std::chrono::steady_clock;

namespace internal {

// The client's private parts, for the functions of this file.
struct ClientAccess {
  // A client whose status values are the ones `targets` names; a flag it names none of is the
  // client's own, never set.
  static std::shared_ptr<WorkerClient> make(std::shared_ptr<WorkerCore> core, WorkerLimits limits,
                                            const StatusTargets& targets) {
    auto own_flag = [](const std::shared_ptr<std::atomic<bool>>& flag) {
      return flag ? flag : std::make_shared<std::atomic<bool>>(false);
    };
    auto state = targets.state ? targets.state : std::make_shared<StateCell>();
    return std::shared_ptr<WorkerClient>(new WorkerClient(
        std::move(core), limits, own_flag(targets.stop_sharing), own_flag(targets.detach), std::move(state)));
  }
  static WorkerCore& core(const WorkerClient& client) { return *client.core_; }
  static const WorkerLimits& limits(const WorkerClient& client) { return client.limits_; }
  static std::uint64_t take_id(WorkerClient& client) { return client.next_id_.fetch_add(1); }
  static void set_hello(WorkerClient& client, protocol::Hello hello) { client.hello_ = std::move(hello); }
  static bool stop_sharing(const WorkerClient& client) { return client.stop_sharing_->load(); }
  static const StateCell& state(const WorkerClient& client) { return *client.state_; }
};

}  // namespace internal

using internal::ClientAccess;

namespace {

const WorkerError& stopped_error() {
  static const WorkerError error = WorkerError::client("the worker has stopped");
  return error;
}

// Registers a request and hands its line to the writer; the slot its answer arrives in.
WorkerResult<std::shared_ptr<AnswerSlot>> begin_request(WorkerClient& client, const protocol::Op& op) {
  internal::WorkerCore& core = ClientAccess::core(client);
  if (!core.running.load()) return stopped_error();
  const std::uint64_t id = ClientAccess::take_id(client);
  std::string line;
  line.reserve(128);
  // Refused here rather than sent as a line the worker could not read and would never answer.
  if (auto written = protocol::serialize_request(protocol::RawRequest{id, op}, line); !written) {
    return WorkerError::client(written.error().text());
  }
  auto slot = std::make_shared<AnswerSlot>();
  if (!internal::queue_request(core, id,
                               internal::PendingRequest{protocol::op_name(op), slot, steady_clock::now()},
                               std::move(line))) {
    return stopped_error();
  }
  return slot;
}

asio::awaitable<Answer> wait_answer(std::shared_ptr<AnswerSlot> slot) {
  auto answer = co_await slot->wait();
  // Closed without an answer: the worker's output ended.
  if (!answer) co_return stopped_error();
  co_return std::move(answer).value();
}

std::string whole_seconds(steady_clock::duration waited) {
  const double seconds = std::chrono::duration<double>(waited).count();
  return fmt::format("{}", std::llround(seconds));
}

std::shared_ptr<internal::StateCell> new_state_cell() { return std::make_shared<internal::StateCell>(); }
std::shared_ptr<std::atomic<bool>> new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The handshake, within the client's handshake limit.
asio::awaitable<WorkerResult<void>> handshake(std::shared_ptr<WorkerClient> client) {
  auto slot = begin_request(*client, protocol::op::Hello{});
  if (!slot) co_return std::move(slot).error();
  auto answer =
      co_await async::with_timeout(wait_answer(slot.value()), ClientAccess::limits(*client).handshake);
  if (!answer) co_return WorkerError::client("the worker did not answer");
  if (!answer.value()) co_return std::move(answer.value()).error();
  auto hello = protocol::decode_answer<protocol::Hello>(answer.value().value());
  if (!hello) co_return WorkerError::client("unexpected answer: " + hello.error().text());
  if (hello.value().protocol != kWorkerProtocolVersion) {
    co_return WorkerError::client(fmt::format("the worker speaks protocol {}, this binary {}",
                                              hello.value().protocol, kWorkerProtocolVersion));
  }
  ClientAccess::set_hello(*client, std::move(hello).value());
  co_return boost::outcome_v2::success();
}

// Starts the writer and the answer reader on `core` and greets the worker; the client reads the
// status values of `targets`. On failure the client is dropped here, which ends the process.
asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> attach(
    std::shared_ptr<internal::WorkerCore> core, async::LineWriter input, async::LineReader output,
    WorkerLimits limits, internal::StatusTargets targets) {
  const auto executor = co_await asio::this_coro::executor;
  async::spawn_logged(executor, internal::worker_writer_task(std::move(input), core),
                      "desktop worker writer");
  async::spawn_logged(executor, internal::worker_answer_reader(std::move(output), core),
                      "desktop worker answer reader");
  auto client = ClientAccess::make(std::move(core), limits, targets);
  if (auto greeted = co_await handshake(client); !greeted) co_return std::move(greeted).error();
  co_return client;
}

std::shared_ptr<internal::WorkerCore> core_for(async::ChildProcess process) {
  auto core = std::make_shared<internal::WorkerCore>();
  core->process.emplace(std::move(process));
  return core;
}

void start_status_reader(const asio::any_io_executor& executor, async::LineReader errors,
                         internal::StatusTargets targets, std::shared_ptr<internal::WorkerCore> core) {
  async::spawn_logged(executor,
                      internal::worker_stderr_reader(std::move(errors), std::move(targets), std::move(core)),
                      "desktop worker status reader");
}

}  // namespace

WorkerClient::WorkerClient(std::shared_ptr<internal::WorkerCore> core, WorkerLimits limits,
                           std::shared_ptr<std::atomic<bool>> stop_sharing,
                           std::shared_ptr<std::atomic<bool>> detach,
                           std::shared_ptr<internal::StateCell> state)
    : core_(std::move(core)),
      limits_(limits),
      stop_sharing_(std::move(stop_sharing)),
      detach_(std::move(detach)),
      state_(std::move(state)) {}

WorkerClient::~WorkerClient() {
  internal::close_requests(*core_);
  internal::end_process(*core_);
}

asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> attach_worker(async::LineWriter input,
                                                                           async::LineReader output,
                                                                           async::ChildProcess process,
                                                                           WorkerLimits limits) {
  // Named: g++ 12 destroys a temporary built inside the co_await expression twice.
  const internal::StatusTargets no_status_reader;
  co_return co_await attach(core_for(std::move(process)), std::move(input), std::move(output), limits,
                            no_status_reader);
}

asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> start_worker(std::string executable, bool paired,
                                                                          WorkerLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  async::ChildOptions options;
  options.program = executable;
  options.args.emplace_back(kWorkerSubcommand);
  if (paired) options.args.emplace_back(kPairedFlag);
  options.max_line_bytes = kMaxWorkerLineBytes;
  auto child = async::ChildProcess::spawn(executor, options);
  if (!child)
    co_return WorkerError::client(fmt::format("starting {}: {}", executable, child.error().message()));
  auto input = child.value().take_stdin();
  auto output = child.value().take_stdout();
  auto errors = child.value().take_stderr();
  auto core = core_for(std::move(child).value());
  // Before the handshake, so that status lines written meanwhile are already recorded.
  const internal::StatusTargets targets{new_flag(), new_flag(), nullptr, new_state_cell()};
  start_status_reader(executor, std::move(*errors), targets, core);
  co_return co_await attach(std::move(core), std::move(*input), std::move(*output), limits, targets);
}

asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> start_worker_as_user(
    platform::SessionSpawner& spawner, std::string executable, std::uint32_t session, DetachHook detach_hook,
    WorkerLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  const auto failed = [session](const Error& error) {
    return WorkerError::client(fmt::format("starting the worker in session {}: {}", session, error.text()));
  };
  auto spawned = [&]() -> Result<platform::SpawnedProcess> {
    // The token closes when this scope ends, whether the start succeeded or not.
    TAV_TRY(const platform::UserToken token, spawner.query_user_token(session));
    return spawner.spawn_with_pipes(executor, &token, executable, {std::string(kWorkerSubcommand)},
                                    std::string(kWorkerDesktop));
  }();
  if (!spawned) co_return failed(spawned.error());
  platform::SpawnedProcess& process = spawned.value();
  auto core = core_for(std::move(process.process));
  // No stop-sharing flag: only a paired runner's own worker offers to stop sharing.
  const internal::StatusTargets targets{nullptr, new_flag(), std::move(detach_hook), new_state_cell()};
  start_status_reader(executor, std::move(process.errors), targets, core);
  co_return co_await attach(std::move(core), std::move(process.input), std::move(process.output), limits,
                            targets);
}

void end_worker(const WorkerClient& client) {
  static const WorkerError ended =
      WorkerError::worker(protocol::Failure{protocol::FailureKind::Error, "the desktop worker was ended"});
  internal::end_worker_core(ClientAccess::core(client), ended);
}

bool worker_is_running(const WorkerClient& client) { return ClientAccess::core(client).running.load(); }

std::optional<protocol::Usable> worker_desktop_state(const WorkerClient& client) {
  return ClientAccess::state(client).value.load();
}

bool worker_stop_sharing_requested(const WorkerClient& client) { return ClientAccess::stop_sharing(client); }

std::optional<PendingOp> worker_pending_op(const WorkerClient& client) {
  internal::WorkerCore& core = ClientAccess::core(client);
  const std::lock_guard lock(core.mutex);
  const internal::PendingRequest* oldest = nullptr;
  for (const auto& [id, request] : core.pending) {
    if (oldest == nullptr || request.started < oldest->started) oldest = &request;
  }
  if (oldest == nullptr) return std::nullopt;
  const auto now = steady_clock::now();
  return PendingOp{oldest->op_name,
                   now > oldest->started ? now - oldest->started : steady_clock::duration::zero()};
}

asio::awaitable<WorkerResult<json::Value>> worker_request_timed(std::shared_ptr<WorkerClient> client,
                                                                protocol::Op op,
                                                                steady_clock::duration limit) {
  auto slot = begin_request(*client, op);
  if (!slot) co_return std::move(slot).error();
  auto answer = co_await async::with_timeout(wait_answer(slot.value()), limit);
  if (answer) co_return std::move(answer).value();
  // An answer that came in the same instant as the deadline still counts.
  if (auto late = slot.value()->try_take()) co_return std::move(*late);
  // Cancelled by our own caller: the caller has gone, and the worker is not to blame.
  if (answer.error() != asio::error::timed_out) co_return WorkerError::client("the request was cancelled");
  const auto pending = worker_pending_op(*client);
  end_worker(*client);
  const std::string_view op_shown = pending ? pending->op_name : "a request";
  const steady_clock::duration waited = pending ? pending->waited : limit;
  co_return WorkerError::client(
      fmt::format("the worker did not answer {} for {}s and was ended", op_shown, whole_seconds(waited)));
}

asio::awaitable<WorkerResult<json::Value>> worker_request(std::shared_ptr<WorkerClient> client,
                                                          protocol::Op op) {
  const steady_clock::duration limit = ClientAccess::limits(*client).request;
  co_return co_await worker_request_timed(std::move(client), std::move(op), limit);
}

asio::awaitable<WorkerResult<protocol::DesktopNow>> worker_desktop_now(std::shared_ptr<WorkerClient> client,
                                                                       steady_clock::duration limit) {
  // A named request: g++ 12 destroys a temporary built inside the co_await expression twice.
  protocol::Op request = protocol::op::State{};
  auto answer = co_await worker_request_timed(std::move(client), std::move(request), limit);
  co_return worker_answer_as<protocol::DesktopNow>(std::move(answer));
}

asio::awaitable<WorkerResult<void>> worker_set_profiles(
    std::shared_ptr<WorkerClient> client, std::map<std::string, protocol::AppProfile> profiles) {
  // A named request: g++ 12 destroys a temporary built inside the co_await expression twice.
  protocol::Op request = protocol::op::SetProfiles{std::move(profiles)};
  auto answer = co_await worker_request(std::move(client), std::move(request));
  if (!answer) co_return std::move(answer).error();
  co_return boost::outcome_v2::success();
}

}  // namespace tav::desktop::client
