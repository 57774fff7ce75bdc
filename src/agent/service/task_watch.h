// The service's watch of its long-lived tasks (the case dispatch, the case and monitor result
// uploads, the desktop upkeep, the exploration poll): how often each ended by an exception in a row,
// and the check-in's note on those that keep failing.
//
// Only failures in a row count: a task that did its work between two failures (a post or a poll
// answered, an upkeep ended) counts as well again, and its back-off starts again. A task that keeps
// failing never ends the service: it is started again at its longest back-off, and every check-in
// names it until it does its work again.
//
// Owned by the agent strand, as the tasks' counts of their work are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tav::agent::service {

// A task that ended by an exception more than this many times in a row, with no work done between,
// keeps failing: the log says so once, and the check-in's health names it.
inline constexpr std::uint32_t kTaskRestarts = 5;

struct TaskWatch {
  struct Watched {
    // The count of the task's work; none: a task whose work is not counted (every failure is then
    // one in a row).
    std::function<std::uint64_t()> work_done;
    // The count at the task's last end.
    std::uint64_t work_at_end = 0;
    std::uint32_t failures = 0;
    std::string last_failure;
  };
  std::map<std::string, Watched> tasks;
};

// Starts watching the task `what`.
void watch_task(TaskWatch& watch, const std::string& what, std::function<std::uint64_t()> work_done);

// Counts an end of `what` by an exception (`text`: what it threw, as logged): the failures in a row
// that it makes, 1 when the task did its work since its last end.
std::uint32_t count_task_failure(TaskWatch& watch, const std::string& what, std::string text);

// The tasks that keep failing and did no work since their last failure, for the check-in's health;
// none when no task does.
std::optional<std::string> failing_tasks_note(const TaskWatch& watch);

}  // namespace tav::agent::service
