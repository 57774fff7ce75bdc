// A usage worker over a scripted desktop: the worker's own loop and report output, with Chrome in
// front on a page of example.com and a minute passing every few milliseconds. Started by the
// supervisor tests as a real child process; ends when its reader goes away.
#include <csignal>
#include <cstdio>
#include <thread>

#include "agent/usage/worker_process.h"
#include "platform/fakes/fake_usage_sources.h"

int main(int argc, char** argv) {
  using namespace tav;
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> domains;
  for (int index = 1; index + 1 < argc; ++index) {
    if (std::string_view(argv[index]) != "--domains") continue;
    std::string_view rest = argv[index + 1];
    while (true) {
      const std::size_t comma = rest.find(',');
      domains.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  static time::ManualClock clock{time::Timestamp{}};
  agent::usage::WorkerEnvironment environment = agent::usage::system_worker_environment();
  environment.clock = &clock;
  environment.sleep_second = [] {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    clock.advance(std::chrono::seconds(1));
  };
  environment.make_sampler =
      [](core::Duration idle,
         const time::Clock& sampler_clock) -> Result<std::unique_ptr<agent::usage::UsageSampler>> {
    auto probe = std::make_unique<platform::FakeDesktopProbe>();
    probe->set_input_ticks(platform::InputTicks{0, 0});
    probe->set_foreground(1);
    probe->set_window_process(1, 7);
    probe->set_process_image(7, "C:\\Chrome\\chrome.exe");
    probe->set_address_box(1, platform::FakeAddressBox{.value = "https://www.example.com/page"});
    return std::make_unique<agent::usage::UsageSampler>(std::move(probe), idle, sampler_clock);
  };
  auto ran = agent::usage::run_usage_worker(domains, core::Duration{.seconds = 60}, environment);
  if (!ran) {
    std::fprintf(stderr, "usage-worker: %s\n", ran.error().text().c_str());
    return 1;
  }
  return 0;
}
