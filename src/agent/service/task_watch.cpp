/*
 * Tells a task that keeps failing from one that fails now and then, by comparing its work count at
 * one failure with that at the next.
 */
#include "agent/service/task_watch.h"

#include <utility>

#include <fmt/format.h>

namespace tav::agent::service {

namespace {

std::uint64_t task_work_now(const TaskWatch::Watched& task) { return task.work_done ? task.work_done() : 0; }

}  // namespace

void watch_task(TaskWatch& watch, const std::string& what, std::function<std::uint64_t()> work_done) {
  TaskWatch::Watched& task = watch.tasks[what];
  task.work_done = std::move(work_done);
  task.work_at_end = task_work_now(task);
  task.failures = 0;
}

std::uint32_t count_task_failure(TaskWatch& watch, const std::string& what, std::string text) {
  TaskWatch::Watched& task = watch.tasks[what];
  const std::uint64_t work = task_work_now(task);
  if (work != task.work_at_end) task.failures = 0;
  task.work_at_end = work;
  // Stops at the maximum: wrapping to 0 would make the task look well.
  if (task.failures < UINT32_MAX) ++task.failures;
  task.last_failure = std::move(text);
  return task.failures;
}

std::optional<std::string> failing_tasks_note(const TaskWatch& watch) {
  std::string note;
  for (const auto& [what, task] : watch.tasks) {
    // With kTaskRestarts at 5, the sixth failure in a row is the first one named. A work count
    // that has moved since then silences the note at once, before any later failure resets the
    // number.
    if (task.failures <= kTaskRestarts || task_work_now(task) != task.work_at_end) continue;
    if (!note.empty()) note += "; ";
    note += fmt::format(
        "the {} keeps failing ({} times in a row, the last: {}) and is started again after "
        "its longest back-off",
        what, task.failures, task.last_failure);
  }
  if (note.empty()) return std::nullopt;
  return note;
}

}  // namespace tav::agent::service
