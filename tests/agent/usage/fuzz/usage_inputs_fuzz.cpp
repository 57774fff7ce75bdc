// libFuzzer entry point for the usage inputs that come from outside the agent. The first byte
// picks the reader ('a' the text of usage.json, 'b' a usage worker's report line, 'c' an address as
// a browser shows it; other bytes wrap around), the rest is the input. Properties: no crash; a
// usage.json text that reads is written to a text that reads to the same totals; a report never
// makes a total other than a finite number at least 0; a host is lower case, non-empty and has no
// dot at either end.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/usage/collection.h"
#include "agent/usage/matching.h"
#include "agent/usage/totals.h"
#include "agent/usage/workers.h"

namespace tav::agent::usage {
namespace {

void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check_state_text(std::string_view text) {
  auto state = json::read_text<State>(text);
  if (!state) return;
  auto again = json::read_text<State>(usage_state_text(state.value()));
  if (!again || !(again.value() == state.value())) fail("usage.json does not read back", text);
}

void check_report(std::string_view line) {
  // Saving goes below a device file, where no folder can be made, so the fuzzer writes nothing.
  UsageShared shared(State{}, "/dev/null/usage.json");
  merge_worker_report(shared, {"example.com", "a.org"}, line);
  for (const auto& [label, seconds] : shared.state.web) {
    if (!std::isfinite(seconds) || seconds < 0) fail("a report made a total that is no finite amount", line);
  }
}

void check_address(std::string_view address) {
  const auto host = host_of_address(address);
  if (!host) return;
  if (host->empty() || host->front() == '.' || host->back() == '.' || ascii_lower(*host) != *host) {
    fail("a host out of shape", address);
  }
}

}  // namespace
}  // namespace tav::agent::usage

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<std::uint8_t>(data[0] - 'a') % 3) {
    case 0:
      tav::agent::usage::check_state_text(input);
      break;
    case 1:
      tav::agent::usage::check_report(input);
      break;
    default:
      tav::agent::usage::check_address(input);
  }
  return 0;
}
