#include "agent/cli/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tav::agent {

void process_exit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace tav::agent
