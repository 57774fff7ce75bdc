// libFuzzer entry point for the PromQL expression check.
//
// Properties: nothing crashes or hangs; the verdict is the same twice; every refusal names a place
// or a limit; an accepted expression (short enough to stay within the nesting limit) stays
// accepted inside parentheses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "spec/promql/promql.h"

namespace {

void require(bool property) {
  if (!property) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the input is caught by the sanitizers.
  const auto buffer = std::make_unique<char[]>(size);
  std::copy(data, data + size, buffer.get());
  const std::string_view input(buffer.get(), size);

  const auto first = tav::spec::promql_parse_error(input);
  require(first == tav::spec::promql_parse_error(input));
  if (first) {
    require(first->starts_with("line ") || first->starts_with("expression "));
    return 0;
  }
  if (size < 200) {
    // A line feed before ")" keeps a trailing comment from swallowing it.
    const std::string wrapped = "(" + std::string(input) + "\n)";
    require(!tav::spec::promql_parse_error(wrapped));
  }
  return 0;
}
