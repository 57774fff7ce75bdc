// A stand-in for the case side of the runner, for the crash test: it finishes cases (results with
// evidence, made from their number so that the test can check them), puts each into the spool of
// `state_dir`, and uploads the spool to `server_url` until every result up to `until` has been
// answered for. The test kills it with SIGKILL at random moments and starts it again.
//
//   spool_crash_helper <state_dir> <server_url> <until>
//
// The number of results already finished is kept in `finished` in the state directory, written
// after each put: a kill between the put and that write finishes the same result again, as a case
// that the server dispatches again would.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "agent/cases/case_upload.h"
#include "agent/cases/cases_state.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/time/clock.h"
#include "crash_results.h"

namespace {

namespace fs = std::filesystem;
using namespace tav;
using namespace tav::agent;

int finished_count(const fs::path& state_dir) {
  std::ifstream in(state_dir / "finished", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.empty() ? 0 : std::atoi(text.c_str());
}

boost::asio::awaitable<void> finish_cases(std::shared_ptr<cases::CasesState> state, fs::path state_dir,
                                          int until) {
  for (int index = finished_count(state_dir); index < until; ++index) {
    auto putting = cases::with_spool(state, [index](spool::Spool& spool) {
      spool.put(crash_testing::crash_result(index));
      return true;
    });
    const auto put = co_await std::move(putting);
    if (!put) co_return;
    // Whole or not at all; a kill loses nothing that reached the page cache, so no fsync is needed.
    { std::ofstream(state_dir / "finished.new", std::ios::binary | std::ios::trunc) << index + 1; }
    std::error_code error;
    fs::rename(state_dir / "finished.new", state_dir / "finished", error);
    if (error) std::_Exit(3);
    state->upload_notify.notify();
    co_await async::sleep_for(time::system_clock(), std::chrono::milliseconds(1));
  }
}

boost::asio::awaitable<void> until_all_answered(std::shared_ptr<cases::CasesState> state, fs::path state_dir,
                                                int until) {
  for (;;) {
    if (state->spool_view.size == 0 && finished_count(state_dir) >= until) co_return;
    co_await async::sleep_for(time::system_clock(), std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: spool_crash_helper <state_dir> <server_url> <until>\n", stderr);
    return 2;
  }
  const fs::path state_dir = argv[1];
  const int until = std::atoi(argv[3]);
  auto client = client::build_agent_client(argv[2], client::TlsFiles{});
  if (!client) return 2;
  async::Runtime runtime(2);
  auto state = cases::new_cases_state(std::move(client).value(), "tvr_crash", nullptr, 1,
                                      spool::open_spool(state_dir), std::make_shared<time::SystemClock>());
  {
    // Everything on one strand, the agent strand, which owns the case side's state.
    const auto agent = boost::asio::make_strand(runtime.executor());
    async::TaskSet tasks(agent);
    tasks.spawn("finish", finish_cases(state, state_dir, until));
    tasks.spawn("upload", cases::upload_case_results(state));
    if (!runtime.run(async::on_strand(agent, until_all_answered(state, state_dir, until)))) return 1;
  }
  std::_Exit(0);
}
