// Runs the built `tavolin-agent` as a user would and keeps what it printed and its exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace tav::e2e {

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// `args` after the program name; `env` is added to (and overrides) the test's own environment.
inline Finished run_agent(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
  testing::TempDir dir("e2e");
  const std::string out_path = (dir.path() / "out").string();
  const std::string err_path = (dir.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> words = {TAV_AGENT_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> pairs;
  for (const auto& [name, value] : merged) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  Finished finished;
  pid_t pid = 0;
  if (posix_spawn(&pid, TAV_AGENT_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) finished.status = WEXITSTATUS(raw);
  }
  posix_spawn_file_actions_destroy(&actions);
  finished.out = testing::read_file(out_path);
  finished.err = testing::read_file(err_path);
  return finished;
}

}  // namespace tav::e2e
