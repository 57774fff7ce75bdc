// The desktop worker's loop over the platform fakes, as a process: `fake_platform_worker
// desktop-worker` serves its standard streams like the real worker, with the real layer adapters
// over the fakes, on a scripted session in which the app "Notepad" is installed and its window 10
// (with an editor, a Save button, a check box and a grid) is open.
#include <cstdio>
#include <iostream>
#include <string>

#include "desktop/worker/adapted_worker.h"
#include "desktop/worker/serve.h"

int main(int argc, char** argv) {
  using tav::desktop::testing::AdaptedWorker;
  if (argc < 2 || std::string(argv[1]) != "desktop-worker") {
    std::fputs("usage: fake_platform_worker desktop-worker\n", stderr);
    return 2;
  }
  AdaptedWorker worker;
  worker.echo = tav::desktop::worker::standard_error_lines();
  return tav::desktop::worker::serve_requests(worker.context, std::cin, std::cout);
}
