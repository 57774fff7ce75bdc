// The rules of ending a session's processes, over scripted process handles: the order of the
// system calls, the one deadline of the waits, the reused ids and the ids that name no process.
#include "platform/end_processes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tav::platform {
namespace {

using namespace std::chrono_literals;

struct ScriptedProcess {
  std::int64_t started_ms = 0;
  std::optional<std::uint32_t> refuses_end;
  bool ends = true;           // it is gone once ended
  bool already_gone = false;  // it ended by itself
  std::chrono::milliseconds exits_after{0};
};

// Processes by id; every call is recorded as a line, and each wait moves the clock on by the time
// the process takes to go (at most the wait's limit).
class ScriptedControl final : public ProcessControl {
 public:
  std::map<std::uint32_t, ScriptedProcess> processes;
  std::map<std::uint32_t, std::uint32_t> open_errors;
  std::vector<std::string> calls;
  time::ManualClock clock{time::Timestamp()};

  class Opened final : public OpenedProcess {
   public:
    Opened(ScriptedControl& owner, std::uint32_t pid) : owner_(owner), pid_(pid) {}
    std::int64_t started_ms() override { return process().started_ms; }
    std::optional<std::uint32_t> terminate() override {
      owner_.calls.push_back("terminate " + std::to_string(pid_));
      return process().refuses_end;
    }
    bool wait(std::chrono::milliseconds limit) override {
      owner_.calls.push_back("wait " + std::to_string(pid_) + " " + std::to_string(limit.count()));
      const ScriptedProcess& p = process();
      if (p.already_gone) return true;
      if (!p.ends || p.refuses_end) {
        owner_.clock.advance(limit);
        return false;
      }
      owner_.clock.advance(std::min(limit, p.exits_after));
      return p.exits_after <= limit;
    }

   private:
    ScriptedProcess& process() { return owner_.processes.at(pid_); }
    ScriptedControl& owner_;
    std::uint32_t pid_;
  };

  Result<std::unique_ptr<OpenedProcess>, std::uint32_t> open(std::uint32_t pid) override {
    calls.push_back("open " + std::to_string(pid));
    if (const auto error = open_errors.find(pid); error != open_errors.end()) return error->second;
    if (!processes.contains(pid)) return kNoSuchProcess;
    return std::unique_ptr<OpenedProcess>(std::make_unique<Opened>(*this, pid));
  }
  std::string error_text(std::uint32_t code) override { return "error " + std::to_string(code); }
};

SessionProcess listed(std::uint32_t pid, std::int64_t started_ms) {
  return SessionProcess{.name = "p" + std::to_string(pid) + ".exe", .started_ms = started_ms, .pid = pid};
}

TEST(EndProcesses, EveryEndIsSentBeforeAnyWaitAndTheWaitsShareOneDeadline) {
  ScriptedControl control;
  control.processes[1] = {.started_ms = 10, .exits_after = 1200ms};
  control.processes[2] = {.started_ms = 20, .exits_after = 500ms};
  control.processes[3] = {.started_ms = 30, .exits_after = 0ms};
  const auto result =
      end_processes_with(control, control.clock, {listed(1, 10), listed(2, 20), listed(3, 30)}, 3000ms);
  EXPECT_THAT(control.calls, ::testing::ElementsAre("open 1", "terminate 1", "open 2", "terminate 2",
                                                    "open 3", "terminate 3",
                                                    // 1.2 s went on the first wait and 0.5 s on the second.
                                                    "wait 1 3000", "wait 2 1800", "wait 3 1300"));
  EXPECT_THAT(result.ended, ::testing::ElementsAre("p1.exe (1)", "p2.exe (2)", "p3.exe (3)"));
  EXPECT_THAT(result.failed, ::testing::IsEmpty());
}

TEST(EndProcesses, AProcessStillThereAtTheDeadlineFailsAndTheOthersWaitNoLonger) {
  ScriptedControl control;
  control.processes[1] = {.started_ms = 10, .ends = false};
  control.processes[2] = {.started_ms = 20, .exits_after = 0ms};
  const auto result = end_processes_with(control, control.clock, {listed(1, 10), listed(2, 20)}, 2000ms);
  EXPECT_THAT(control.calls, ::testing::Contains("wait 2 0"));
  EXPECT_THAT(result.failed, ::testing::ElementsAre("p1.exe (1) did not end within 2 s"));
  EXPECT_THAT(result.ended, ::testing::ElementsAre("p2.exe (2)"));
}

TEST(EndProcesses, ReusedIdsAndUnknownStartsAreLeftAloneAndReportedNowhere) {
  ScriptedControl control;
  control.processes[1] = {.started_ms = 99};             // the id was taken over
  control.processes[2] = {.started_ms = kUnknownStart};  // its start cannot be read
  const auto result =
      end_processes_with(control, control.clock, {listed(1, 10), listed(2, kUnknownStart)}, 1000ms);
  EXPECT_THAT(control.calls, ::testing::ElementsAre("open 1", "open 2"));
  EXPECT_THAT(result.ended, ::testing::IsEmpty());
  EXPECT_THAT(result.failed, ::testing::IsEmpty());
}

TEST(EndProcesses, OpenAndEndFailuresAreTold) {
  ScriptedControl control;
  control.open_errors[1] = 5;                                   // access denied
  control.processes[3] = {.started_ms = 30, .refuses_end = 5};  // still running
  control.processes[4] = {.started_ms = 40, .refuses_end = 5, .already_gone = true};
  const auto result = end_processes_with(
      control, control.clock, {listed(1, 10), listed(2, 20), listed(3, 30), listed(4, 40)}, 1000ms);
  // An id that names no process (error 87) counts as ended; so does one that ended by itself.
  EXPECT_THAT(result.ended, ::testing::ElementsAre("p2.exe (2)", "p4.exe (4)"));
  EXPECT_THAT(result.failed,
              ::testing::ElementsAre("p1.exe (1) does not end: error 5", "p3.exe (3) does not end: error 5"));
}

}  // namespace
}  // namespace tav::platform
