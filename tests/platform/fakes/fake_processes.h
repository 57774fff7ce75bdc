// A scripted process table for the tests of code that lists and ends a session's processes:
// processes are added by the test, ending one removes it (or fails as scripted), and a process
// whose listed start time no longer matches is left alone, as the system's table does.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/processes.h"

namespace tav::platform {

class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(std::uint32_t session = 1) : session_(session) {}

  // Adds a running process of `session`.
  void add(std::uint32_t session, SessionProcess process) {
    const std::lock_guard lock(mutex_);
    running_.emplace_back(session, std::move(process));
  }
  // Makes ending `pid` fail with `text` (an access refusal, say); the process stays.
  void refuse_end(std::uint32_t pid, std::string text) {
    const std::lock_guard lock(mutex_);
    refusals_[pid] = std::move(text);
  }
  // The pids ended so far, in order.
  std::vector<std::uint32_t> ended_pids() const {
    const std::lock_guard lock(mutex_);
    return ended_pids_;
  }

  Result<std::uint32_t> current_session() override { return session_; }

  // The SID this process runs as.
  void set_current_user(std::optional<Sid> sid) {
    const std::lock_guard lock(mutex_);
    current_user_ = std::move(sid);
  }
  // How often the processes were listed.
  int listings() const {
    const std::lock_guard lock(mutex_);
    return listings_;
  }

  std::vector<SessionProcess> list_session_processes(std::uint32_t session,
                                                     const std::optional<Sid>& user = std::nullopt) override {
    const std::lock_guard lock(mutex_);
    ++listings_;
    std::vector<SessionProcess> listed;
    for (const auto& [owner, process] : running_) {
      if (owner != session) continue;
      listed.push_back(process);
      listed.back().same_user = user && process.user_sid && *process.user_sid == *user;
    }
    return listed;
  }

  std::optional<Sid> current_user_sid() override {
    const std::lock_guard lock(mutex_);
    return current_user_;
  }

  EndedProcesses end_processes(const std::vector<SessionProcess>& processes,
                               std::chrono::milliseconds /*grace*/) override {
    const std::lock_guard lock(mutex_);
    EndedProcesses result;
    for (const SessionProcess& wanted : processes) {
      const std::string label = wanted.name + " (" + std::to_string(wanted.pid) + ")";
      auto found = std::find_if(running_.begin(), running_.end(),
                                [&](const auto& entry) { return entry.second.pid == wanted.pid; });
      if (found == running_.end()) {
        result.ended.push_back(label);
        continue;
      }
      // The id belongs to another process now (or the start was never known): not ours to end.
      if (wanted.started_ms == kUnknownStart || found->second.started_ms != wanted.started_ms) continue;
      if (const auto refusal = refusals_.find(wanted.pid); refusal != refusals_.end()) {
        result.failed.push_back(label + " does not end: " + refusal->second);
        continue;
      }
      running_.erase(found);
      ended_pids_.push_back(wanted.pid);
      result.ended.push_back(label);
    }
    return result;
  }

 private:
  const std::uint32_t session_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, SessionProcess>> running_;  // guarded by `mutex_`
  std::map<std::uint32_t, std::string> refusals_;                  // guarded by `mutex_`
  std::vector<std::uint32_t> ended_pids_;                          // guarded by `mutex_`
  std::optional<Sid> current_user_;                                // guarded by `mutex_`
  int listings_ = 0;                                               // guarded by `mutex_`
};

}  // namespace tav::platform
