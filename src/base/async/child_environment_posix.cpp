#include "base/async/child_environment.h"

extern char** environ;

namespace tav::async {

std::vector<std::string> own_inheritable_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return inheritable_environment(std::move(entries));
}

}  // namespace tav::async
