// libFuzzer entry point for the PDF reader. Properties: no crash, a text within the size asked
// for, and an end within the work limit (a failure past it is an answer, not a fault).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "runner/pdf/pdf_text.h"

namespace tav::runner::pdf {
namespace {

constexpr std::size_t kFuzzMaxText = 4096;
// Small enough that a crafted input ends quickly, large enough for every seed to read through.
constexpr std::uint64_t kFuzzWorkLimit = 20000000;

int read(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Result<std::optional<std::string>> text = pdf_text(input, kFuzzMaxText, kFuzzWorkLimit);
  if (!text || !text.value() || text.value()->size() <= kFuzzMaxText) return 0;
  std::fprintf(stderr, "text of %zu bytes exceeds %zu\n", text.value()->size(), kFuzzMaxText);
  std::abort();
}

}  // namespace
}  // namespace tav::runner::pdf

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tav::runner::pdf::read(data, size);
}
