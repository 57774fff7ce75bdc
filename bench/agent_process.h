// The whole-process benches' run of the agent: `tavolin-agent test run FILE --out OUT` as a child,
// its output in OUT.log, and its own peak resident memory and CPU read from /proc while it runs
// (the browser's processes are not counted).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace tav::bench {

struct AgentRun {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_kib = 0;
  std::string log;  // where the agent's output went
};

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void read_agent_process(pid_t pid, AgentRun& run) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) run.peak_kib = std::max(run.peak_kib, std::stol(line.substr(6)));
  }
  const std::string text = file_text(fmt::format("/proc/{}/stat", pid));
  const auto close = text.rfind(')');
  if (close == std::string::npos) return;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // After the name: utime and stime are fields 14 and 15.
  if (words.size() < 13) return;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  run.cpu_s = (std::stod(words[11]) + std::stod(words[12])) / ticks;
}

// Runs the test and samples the agent every `poll` until it ends; `bench` names the program in an
// error, `more` holds further words of the command line. A child that cannot be started ends the
// bench.
inline AgentRun run_agent_test(const char* bench, const std::string& agent, const std::filesystem::path& file,
                               const std::filesystem::path& out, std::chrono::milliseconds poll,
                               const std::vector<std::string>& more = {}) {
  std::filesystem::remove_all(out);
  std::vector<std::string> words = {agent, "test", "run", file.string(), "--out", out.string()};
  words.insert(words.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  AgentRun run;
  run.log = out.string() + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s: cannot start %s\n", bench, agent.c_str());
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    read_agent_process(pid, run);
    std::this_thread::sleep_for(poll);
  }
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return run;
}

}  // namespace tav::bench
