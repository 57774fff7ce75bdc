// libFuzzer entry point for the status lines of the desktop worker's standard error. Properties: no
// crash; a line changes the desktop state only to the state its word names, and only a whole
// stop-sharing or detach line sets its flag.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/client/internal/worker_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tav::desktop;
  const std::string line(reinterpret_cast<const char*>(data), size);
  int hook_calls = 0;
  const client::internal::StatusTargets targets{
      std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
      [&] { ++hook_calls; }, std::make_shared<client::internal::StateCell>()};
  client::internal::handle_status_line(line, targets);
  constexpr std::string_view kPrefix = "tavolin-agent: desktop ";
  if (const std::optional<protocol::Usable> state = targets.state->value.load()) {
    if (!line.starts_with(kPrefix)) std::abort();
    auto named = protocol::usable_from_name(std::string_view(line).substr(kPrefix.size()));
    if (!named || named.value() != *state) std::abort();
  }
  if (targets.stop_sharing->load() != (line == "tavolin-agent: stop sharing this desktop")) std::abort();
  const bool detach = line == "tavolin-agent: detach safely to console";
  if (targets.detach->load() != detach || hook_calls != (detach ? 1 : 0)) std::abort();
  return 0;
}
