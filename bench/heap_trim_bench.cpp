// What giving the heap's free pages back costs and saves while cases run side by side, as `run` with
// parallel cases does: each case is a thread that reads a stream of DevTools events (parsed, the last
// few hundred held, as a page's event log holds them) and now and then a page's accessibility tree,
// framed by the pipe's splitter and read in place into its node lists, then made into a snapshot.
// After a snapshot's lists are dropped the heap is trimmed (`trim_free_heap`, glibc's `malloc_trim`)
// as the policy under test says: after every snapshot (as the agent does), never, or only after a
// large one (of 20,000 nodes or more, a policy measured and left); the splitter trims by itself, in
// every policy, after a frame larger than the room it keeps. Each policy runs in a child process of
// its own, so that no heap is shared.
//
// Usage: heap_trim_bench [seconds per policy, default 10] (CASES sets the cases side by side,
// default 4; PAGES the pages: "small" (a 300-row table of six cells, read whole: an answer of 3.6 MB,
// 5,700 nodes), "large" (6,000 rows read whole, as a run with secrets reads it: 114,000 nodes), a
// number of rows, or "mixed", the default: one large page after every eight small ones).
//
// For each policy it prints the process's peak resident memory (VmHWM) and its memory at the end,
// the snapshots and events done per second, the slowest event read (the arena locks that a trim
// takes stall the other cases' allocations), and the trims with the time spent in them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/heap_trim.h"
#include "base/json/input.h"
#include "base/json/value.h"
#include "runner/cdp/pipe_framing.h"
#include "runner/page/ax_snapshot.h"
#include "testing/ax_tree_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using tav::runner::page::AxNodeList;

enum class Policy { Always, Never, Large };
constexpr std::size_t kLargeSnapshotNodes = 20'000;
constexpr const char* kPolicyNames[] = {"after every snapshot", "never", "after a large snapshot"};

// The answer of "Accessibility.getFullAXTree" for a table of `rows` rows of six cells.
std::string tree_answer(int rows) {
  return tav::runner::testing::table_tree_text(rows, 6, [](int row, int cell) {
    return fmt::format("Article number {} of the spring catalogue, column {}", row, cell);
  });
}

// One DevTools event of about 1 KB, as a page's network traffic sends them.
std::string event_text(int number) {
  std::string headers;
  for (int at = 0; at < 12; ++at)
    headers += fmt::format(R"({}"x-header-{}":"value {} of {}")", at == 0 ? "" : ",", at, at, number);
  return fmt::format(
      R"({{"method":"Network.responseReceived","params":{{"requestId":"1000.{0}","loaderId":"L{0}",)"
      R"("timestamp":{0}.5,"type":"XHR","response":{{"url":"http://127.0.0.1:8731/api/items?page={0}",)"
      R"("status":200,"statusText":"OK","headers":{{{1}}},"mimeType":"application/json"}}}}}})",
      number, headers);
}

long vm_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

struct CaseFigures {
  std::uint64_t snapshots = 0;
  std::uint64_t events = 0;
  std::uint64_t slowest_event_us = 0;
  std::uint64_t trims = 0;
  std::uint64_t trim_us = 0;
};

// One snapshot of `answer`: framed in reads of the pipe's size into the case's splitter, read in place
// into its node list, made into the snapshot, its lists dropped, then trimmed as `policy` says.
void take_snapshot(const std::string& answer, tav::runner::cdp::FrameSplitter& splitter, Policy policy,
                   CaseFigures& figures) {
  std::string_view rest = answer;
  std::optional<std::string_view> frame;
  bool sent_end = false;
  while (!frame) {
    const auto space = splitter.space();
    std::size_t count = std::min(space.size(), rest.size());
    std::memcpy(space.data(), rest.data(), count);
    rest.remove_prefix(count);
    if (rest.empty() && !sent_end && count < space.size()) {
      space[count++] = '\0';
      sent_end = true;
    }
    splitter.commit(count);
    frame = splitter.next();
  }
  std::vector<AxNodeList> lists(1);
  const auto read = tav::json::detail::read_text_document(
      *frame,
      [](tav::json::Input& in, void* out) {
        return tav::runner::page::read_ax_result(in, *static_cast<AxNodeList*>(out));
      },
      &lists[0]);
  if (!read) std::abort();
  const std::size_t nodes = lists[0].size();
  tav::json::Value snapshot = tav::runner::page::page_ax_snapshot_of_nodes(lists, {});
  lists.clear();
  if (policy == Policy::Always || (policy == Policy::Large && nodes >= kLargeSnapshotNodes)) {
    const auto began = Clock::now();
    tav::trim_free_heap();
    figures.trim_us += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
    ++figures.trims;
  }
  ++figures.snapshots;
}

void run_case(const std::vector<std::string>& pages, const std::vector<std::string>& events, Policy policy,
              Clock::time_point until, CaseFigures& figures) {
  tav::runner::cdp::FrameSplitter splitter;
  std::deque<tav::json::Value> held;
  std::size_t page = 0;
  while (Clock::now() < until) {
    // The events between two snapshots, the last 500 held.
    for (int at = 0; at < 2000; ++at) {
      const auto began = Clock::now();
      auto value =
          tav::json::parse(events[(figures.events + static_cast<std::uint64_t>(at)) % events.size()]);
      if (!value) std::abort();
      held.push_back(std::move(value).value());
      if (held.size() > 500) held.pop_front();
      figures.slowest_event_us =
          std::max(figures.slowest_event_us,
                   static_cast<std::uint64_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count()));
    }
    figures.events += 2000;
    take_snapshot(pages[page++ % pages.size()], splitter, policy, figures);
  }
}

struct PolicyFigures {
  long peak_kib = 0;
  long end_kib = 0;
  double seconds = 0;
  CaseFigures total;
};

PolicyFigures run_policy(Policy policy, int cases, double seconds, const std::vector<std::string>& pages,
                         const std::vector<std::string>& events) {
  std::vector<CaseFigures> figures(static_cast<std::size_t>(cases));
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  const auto until =
      began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (auto& each : figures)
    threads.emplace_back([&, policy, until] { run_case(pages, events, policy, until, each); });
  for (auto& thread : threads) thread.join();
  PolicyFigures result;
  result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  result.peak_kib = vm_kib("VmHWM:");
  result.end_kib = vm_kib("VmRSS:");
  for (const auto& each : figures) {
    result.total.snapshots += each.snapshots;
    result.total.events += each.events;
    result.total.slowest_event_us = std::max(result.total.slowest_event_us, each.slowest_event_us);
    result.total.trims += each.trims;
    result.total.trim_us += each.trim_us;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int cases = std::getenv("CASES") != nullptr ? std::max(1, std::atoi(std::getenv("CASES"))) : 4;
  const std::string mix = std::getenv("PAGES") != nullptr ? std::getenv("PAGES") : "mixed";
  const std::string small = tree_answer(300);
  std::vector<std::string> pages;
  if (mix == "small") {
    pages = {small};
  } else if (mix == "large") {
    pages = {tree_answer(6000)};
  } else if (std::atoi(mix.c_str()) > 0) {
    pages = {tree_answer(std::atoi(mix.c_str()))};
  } else {
    pages.assign(8, small);
    pages.push_back(tree_answer(6000));
  }
  std::vector<std::string> events;
  for (int number = 0; number < 64; ++number) events.push_back(event_text(number));
  std::printf("%d cases side by side, %.0f s a policy, pages %s (small answer %.1f MB)\n", cases, seconds,
              mix.c_str(), static_cast<double>(small.size()) / 1e6);
  for (const Policy policy : {Policy::Always, Policy::Never, Policy::Large}) {
    std::fflush(stdout);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 2;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const PolicyFigures figures = run_policy(policy, cases, seconds, pages, events);
      const std::string line = fmt::format(
          "trim {:<24} peak {:6.1f} MiB, at the end {:6.1f} MiB; {:6.1f} snapshots/s, {:8.0f} events/s, "
          "slowest event {:6.2f} ms; {} trims, {:.1f} ms in all ({:.2f} ms each)\n",
          kPolicyNames[static_cast<int>(policy)], static_cast<double>(figures.peak_kib) / 1024.0,
          static_cast<double>(figures.end_kib) / 1024.0,
          static_cast<double>(figures.total.snapshots) / figures.seconds,
          static_cast<double>(figures.total.events) / figures.seconds,
          static_cast<double>(figures.total.slowest_event_us) / 1000.0, figures.total.trims,
          static_cast<double>(figures.total.trim_us) / 1000.0,
          figures.total.trims > 0
              ? static_cast<double>(figures.total.trim_us) / 1000.0 / static_cast<double>(figures.total.trims)
              : 0.0);
      (void)!::write(pipe_fds[1], line.data(), line.size());
      std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[1024];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return 0;
}
