// Texts that reach the host from a script or a checker: the JSON argument text of a call, with
// lone surrogate escapes repaired; a stack text; a finding message mapped through a line map.
// Properties: no crash, and JSON text that the strict reader takes before the repair is taken
// after it too, as the same value when it held no lone surrogate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "runner/check/line_map.h"
#include "runner/engine/internal/js_text.h"
#include "runner/engine/script_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const auto repaired = tav::runner::engine::internal::replace_lone_surrogate_escapes(input);
  const auto before = tav::json::parse(input);
  const auto after = tav::json::parse(repaired);
  if (before && (!after || after.value() != before.value())) std::abort();

  (void)tav::runner::engine::script_line_from_stack(input);
  const std::vector<tav::spec::js_module::BundleSegment> segments = {
      {tav::spec::js_module::ScriptOrigin{"helpers", "helpers.toml"}, 1, 3},
      {std::nullopt, 4, 4294967295u - 4},
  };
  (void)tav::runner::check::map_finding_line(input, segments);
  return 0;
}
