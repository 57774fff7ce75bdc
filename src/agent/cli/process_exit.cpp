#include "agent/cli/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace tav::agent::cli {

// The agent writes through C's streams only: the C++ standard streams would cost every start their
// set-up (a locale and eight stream objects) for nothing.
void process_exit(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace tav::agent::cli
