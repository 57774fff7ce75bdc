// libFuzzer entry point for the script module bundler.
//
// The input is split at NUL bytes: the first piece is the test's script, each further piece the
// script of a TestModule named m0, m1, ... (at most kMaxModules). Each piece is also scanned on its
// own, as a test script and as a TestModule script. Properties: nothing crashes or hangs, every
// failure carries at least one error with a text, and a bundle's line map stays inside its script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../module_documents.h"
#include "spec/js_module/bundler.h"
#include "spec/js_module/scanner.h"

namespace {

using namespace tav::spec::js_module;

constexpr std::size_t kMaxModules = 8;

void bundler_require(bool property) {
  if (!property) std::abort();
}

void check_errors(const ModuleErrors& errors) {
  bundler_require(!errors.empty());
  for (const ModuleError& error : errors) bundler_require(!fmt_module_error(error).empty());
}

std::uint32_t line_count(std::string_view text) {
  std::uint32_t lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

void check_bundle(const ScriptBundle& bundle) {
  const std::uint32_t bundle_lines = line_count(bundle.script);
  std::uint32_t previous_end = 1;
  for (const BundleSegment& segment : bundle.segments) {
    bundler_require(segment.first_line >= previous_end);
    previous_end = segment.first_line + segment.line_count;
    bundler_require(previous_end <= bundle_lines + 1);
  }
}

void check_scan(std::string_view text, bool exports_allowed) {
  const ScriptOrigin origin{"m0", "test-modules/m0.toml"};
  const auto scan = scan_module(text, origin, exports_allowed);
  if (!scan) return check_errors(scan.error());
  for (const ImportStatement& statement : scan.value().imports) {
    bundler_require(statement.start < statement.end && statement.end <= text.size());
  }
  for (const ExportStatement& statement : scan.value().exports) {
    bundler_require(statement.start < statement.end && statement.end <= text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the input is caught by the sanitizers.
  const auto buffer = std::make_unique<char[]>(size);
  std::copy(data, data + size, buffer.get());
  const std::string_view input(buffer.get(), size);

  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (pieces.size() <= kMaxModules) {
    const std::size_t end = input.find('\0', begin);
    pieces.push_back(
        input.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }

  ModuleDocuments documents;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string name = "m" + std::to_string(i - 1);
    documents.add_module(name, "test-modules/" + name + ".toml", std::string(pieces[i]));
  }
  for (const std::string_view piece : pieces) {
    check_scan(piece, /*exports_allowed=*/false);
    check_scan(piece, /*exports_allowed=*/true);
  }

  const tav::spec::Test test = test_of(std::string(pieces[0]));
  (void)test_needs_modules(test);
  const auto bundle = bundle_test_script(documents.find(), test);
  if (bundle) {
    check_bundle(bundle.value());
  } else {
    check_errors(bundle.error());
  }
  return 0;
}
