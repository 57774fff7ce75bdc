// libFuzzer entry point for RFC 3339 instants. Properties: no crash, and an instant that parses
// formats to a text that parses back to the same instant and formats to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/time/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const tav::Result<tav::time::Timestamp> parsed = tav::time::parse_rfc3339(input);
  if (!parsed.has_value()) return 0;
  const std::string text = tav::time::format_rfc3339(parsed.value());
  const tav::Result<tav::time::Timestamp> again = tav::time::parse_rfc3339(text);
  if (again.has_value() && again.value() == parsed.value() &&
      tav::time::format_rfc3339(again.value()) == text) {
    return 0;
  }
  std::fprintf(
      stderr, "instant of %s formats as %s, which does not read back (%s)\n", input.c_str(), text.c_str(),
      again.has_value() ? tav::time::format_rfc3339(again.value()).c_str() : again.error().text().c_str());
  std::abort();
}
