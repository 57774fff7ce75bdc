// A scripted desktop platform for the tests of the engines and the console command: the test sets
// the session table, the administrator answers, the logon times and the outcomes of tscon and of
// the service's hand-off control, and reads back which sessions were moved. The worker starts as
// our own child (a `LinuxSessionSpawner`, which can be told to fail).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_platform.h"

namespace tav::platform {

class FakeDesktopPlatform final : public DesktopPlatform {
 public:
  explicit FakeDesktopPlatform(std::string executable = "/nonexistent/tavolin-agent",
                               LinuxSessionSpawner::Failures failures = {})
      : executable_(std::move(executable)), spawner_(std::move(failures)) {}

  void set_sessions(std::vector<SignedInSession> sessions) {
    const std::lock_guard lock(mutex_);
    sessions_ = std::move(sessions);
  }
  // The answer of `session_user_is_admin` for every session: a flag, or a failure text.
  void set_admin(Result<bool> answer) {
    const std::lock_guard lock(mutex_);
    admin_ = std::move(answer);
  }
  void set_logon_time(std::uint32_t session, std::optional<std::uint64_t> ms) {
    const std::lock_guard lock(mutex_);
    logon_[session] = ms;
  }
  // The outcomes of the next tscon runs, in order; once they are used up tscon succeeds.
  void push_tscon_outcome(Result<void> outcome) {
    const std::lock_guard lock(mutex_);
    tscon_outcomes_.push_back(std::move(outcome));
  }
  // While held, tscon runs wait (to show how many run at once).
  void hold_tscon(bool hold) {
    {
      const std::lock_guard lock(mutex_);
      tscon_held_ = hold;
    }
    changed_.notify_all();
  }
  // What a successful tscon run does to the table: the session becomes active.
  void set_tscon_activates(bool activates) {
    const std::lock_guard lock(mutex_);
    tscon_activates_ = activates;
  }
  std::vector<std::uint32_t> tscon_calls() const {
    const std::lock_guard lock(mutex_);
    return tscon_calls_;
  }
  int tscon_running() const {
    const std::lock_guard lock(mutex_);
    return tscon_running_;
  }
  void set_system_profile(bool system) {
    const std::lock_guard lock(mutex_);
    system_ = system;
  }
  void set_consent_prompts(EndedProcesses prompts) {
    const std::lock_guard lock(mutex_);
    consent_prompts_ = std::move(prompts);
  }
  void set_foreign_processes(std::vector<std::string> labels) {
    const std::lock_guard lock(mutex_);
    foreign_ = std::move(labels);
  }
  // The outcome of `request_console_handoff`, and what the service does when it gets it.
  void set_handoff_request(Result<void> outcome, std::function<void()> service = nullptr) {
    const std::lock_guard lock(mutex_);
    handoff_outcome_ = std::move(outcome);
    handoff_service_ = std::move(service);
  }
  int session_queries() const {
    const std::lock_guard lock(mutex_);
    return session_queries_;
  }
  LinuxSessionSpawner& linux_spawner() { return spawner_; }

  std::vector<SignedInSession> list_sessions() override {
    const std::lock_guard lock(mutex_);
    ++session_queries_;
    return sessions_;
  }
  Result<bool> session_user_is_admin(std::uint32_t /*session*/) override {
    const std::lock_guard lock(mutex_);
    return admin_;
  }
  std::optional<std::uint64_t> session_logon_time(std::uint32_t session) override {
    const std::lock_guard lock(mutex_);
    const auto found = logon_.find(session);
    return found == logon_.end() ? std::nullopt : found->second;
  }
  SessionSpawner& session_spawner() override { return spawner_; }
  Result<void> tscon_to_console(std::uint32_t session) override {
    std::unique_lock lock(mutex_);
    tscon_calls_.push_back(session);
    ++tscon_running_;
    changed_.wait(lock, [this] { return !tscon_held_; });
    --tscon_running_;
    Result<void> outcome = boost::outcome_v2::success();
    if (!tscon_outcomes_.empty()) {
      outcome = std::move(tscon_outcomes_.front());
      tscon_outcomes_.pop_front();
    }
    if (outcome && tscon_activates_) {
      for (SignedInSession& entry : sessions_) {
        if (entry.id == session) entry.connection = SessionConnection::Active;
      }
    }
    return outcome;
  }
  bool is_system_profile() override {
    const std::lock_guard lock(mutex_);
    return system_;
  }
  EndedProcesses end_consent_prompts(std::uint32_t /*session*/) override {
    const std::lock_guard lock(mutex_);
    return consent_prompts_;
  }
  std::vector<std::string> foreign_processes_since(std::uint32_t /*session*/,
                                                   std::uint64_t /*since_ms*/) override {
    const std::lock_guard lock(mutex_);
    return foreign_;
  }
  Result<std::string> current_executable() override { return executable_; }
  Result<void> request_console_handoff() override {
    std::function<void()> service;
    Result<void> outcome = boost::outcome_v2::success();
    {
      const std::lock_guard lock(mutex_);
      outcome = handoff_outcome_;
      service = handoff_service_;
    }
    if (outcome && service) service();
    return outcome;
  }

 private:
  const std::string executable_;
  LinuxSessionSpawner spawner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SignedInSession> sessions_;
  Result<bool> admin_ = false;
  std::map<std::uint32_t, std::optional<std::uint64_t>> logon_;
  std::deque<Result<void>> tscon_outcomes_;
  bool tscon_held_ = false;
  bool tscon_activates_ = false;
  int tscon_running_ = 0;
  std::vector<std::uint32_t> tscon_calls_;
  bool system_ = false;
  EndedProcesses consent_prompts_;
  std::vector<std::string> foreign_;
  Result<void> handoff_outcome_ = Error("the service tavolin-agent is not installed");
  std::function<void()> handoff_service_;
  int session_queries_ = 0;
};

}  // namespace tav::platform
