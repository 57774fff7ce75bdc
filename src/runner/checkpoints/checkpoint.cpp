#include "runner/checkpoints/checkpoint.h"

#include <algorithm>
#include <array>

namespace tav::runner {
namespace {

constexpr std::array<std::string_view, 6> kCheckpointNames = {"expectUrl",   "expectVisible", "expectHidden",
                                                               "expectTable", "expectImage",   "expectValue"};

}  // namespace

bool is_checkpoint(std::string_view op) {
  return std::find(kCheckpointNames.begin(), kCheckpointNames.end(), op) != kCheckpointNames.end();
}

boost::asio::awaitable<std::optional<StepResult<json::Value>>> run_checkpoint(RunState& state, std::string_view op,
                                                                              const json::Value& args) {
  (void)state;
  (void)args;
  if (!is_checkpoint(op)) co_return std::nullopt;
  co_return StepResult<json::Value>(StepError::error(fmt::format("app.{} is not available yet", op)));
}

}  // namespace tav::runner
