// libFuzzer entry point for the JSON text reader. Properties: no crash on any input; a document
// that reads writes back (compact and pretty) to text that reads as a strictly equal value and
// writes the same text again; a record read from the same text writes back to text that reads as
// the same record, and reading it from the value agrees with reading it from the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"

namespace {

enum class Mode { Fast, Safe };

struct Probe {
  std::uint64_t id = 0;
  std::optional<tav::json::Value> ok;
  std::vector<std::string> names;
  std::optional<double> ratio;
  Mode mode = Mode::Fast;
};

}  // namespace

template <>
struct tav::json::Enum<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::string_view names[] = {"fast", "safe"};
  static constexpr bool one_key_table = true;
};

template <>
struct tav::json::Record<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto members = std::tuple{
      required("id", &Probe::id),        optional("ok", &Probe::ok).omit_if_none(),
      defaulted("names", &Probe::names), optional("ratio", &Probe::ratio),
      defaulted("mode", &Probe::mode),
  };
};

namespace {

[[noreturn]] void fail_property(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void check_value_round_trip(const tav::json::Value& value) {
  for (const std::string& text : {tav::json::write_compact(value), tav::json::write_pretty(value)}) {
    const auto again = tav::json::parse(text);
    if (!again.has_value()) fail_property("written text does not read", text + ": " + again.error().text());
    if (!tav::json::strictly_equal(again.value(), value))
      fail_property("written text reads differently", text);
    if (tav::json::write_compact(again.value()) != tav::json::write_compact(value)) {
      fail_property("written text is not stable", text);
    }
  }
}

void check_record_round_trip(std::string_view input) {
  const auto probe = tav::json::read_text<Probe>(input);
  if (!probe.has_value()) return;
  const std::string text = tav::json::write_compact(probe.value());
  const auto again = tav::json::read_text<Probe>(text);
  if (!again.has_value()) fail_property("written record does not read", text + ": " + again.error().text());
  if (tav::json::write_compact(again.value()) != text)
    fail_property("written record reads differently", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught by the sanitizers.
  const std::vector<char> buffer(data, data + size);
  const std::string_view input(buffer.data(), buffer.size());
  const auto value = tav::json::parse(input);
  if (value.has_value()) check_value_round_trip(value.value());
  check_record_round_trip(input);
  if (value.has_value()) {
    // Records read from the value see the members of duplicates' last values; when the text had
    // no duplicates, both reads agree.
    const auto from_value = tav::json::read_value<Probe>(value.value());
    const auto from_text = tav::json::read_text<Probe>(input);
    if (from_value.has_value() && from_text.has_value() &&
        tav::json::write_compact(from_value.value()) != tav::json::write_compact(from_text.value())) {
      // Only a name given twice can make them differ; the text read refuses that, so this is a fault.
      fail_property("value and text reads differ", std::string(input));
    }
  }
  return 0;
}
