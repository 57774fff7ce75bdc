// The desktop worker's loop over the platform fakes, as a process: `fake_platform_worker
// desktop-worker` serves its standard streams like the real worker, on a scripted session in which
// the app "Notepad" is installed and its window 10 is open.
#include <cstdio>
#include <iostream>
#include <string>

#include "desktop/worker/serve.h"
#include "desktop/worker/worker_fakes.h"

int main(int argc, char** argv) {
  using tav::desktop::testing::FakeWorker;
  if (argc < 2 || std::string(argv[1]) != "desktop-worker") {
    std::fputs("usage: fake_platform_worker desktop-worker\n", stderr);
    return 2;
  }
  FakeWorker worker;
  worker.context.errors = tav::desktop::standard_error_lines();
  worker.desktop.add_window(FakeWorker::notepad_window(10, "Untitled - Notepad"));
  worker.desktop.set_environment("USERNAME", "tester");
  return tav::desktop::serve_requests(worker.context, std::cin, std::cout);
}
