// libFuzzer entry point for loading a specification document. An input may begin with a line
// "# path: <path>" naming the document's path (as the case files do); otherwise a Test path is used.
// Properties: no crash, no hang; a document that loads loads again from its canonical text, and that
// text is its own canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "spec/file/loader.h"

namespace {

constexpr std::string_view kPathLine = "# path: ";

std::string_view document_path(std::string_view input) {
  if (!input.starts_with(kPathLine)) return "tests/fuzz/test.toml";
  const std::string_view rest = input.substr(kPathLine.size());
  return rest.substr(0, rest.find('\n'));
}

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path(document_path(input));
  const auto loaded = tav::spec::load_spec_file(path, input);
  if (!loaded) return 0;
  const std::string& canonical = loaded.value().canonical;
  const auto again = tav::spec::load_spec_file(path, canonical);
  if (!again) fail("the canonical text of a loaded document does not load", canonical);
  if (again.value().canonical != canonical)
    fail("the canonical text is not its own canonical text", canonical);
  return 0;
}
