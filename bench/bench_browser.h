// How the benches start their headless Chromium: as the tests do, without a GPU process, and with
// --no-sandbox when TAVOLIN_NO_SANDBOX is "true" (as root).
#pragma once

#include <cstdlib>
#include <string_view>

#include "runner/browser/launch.h"

namespace tav::bench {

inline runner::browser::BrowserOptions bench_browser_options() {
  runner::browser::BrowserOptions options;
  const char* no_sandbox = std::getenv("TAVOLIN_NO_SANDBOX");
  options.no_sandbox = no_sandbox != nullptr && std::string_view(no_sandbox) == "true";
  options.chromium_args = {"--disable-gpu"};
  return options;
}

}  // namespace tav::bench
