// libFuzzer entry point for the canonical form: the comment scan of a document's text and the
// canonical writer of its value.
//
// Properties: nothing crashes or hangs; when the text is a document value, its canonical text is
// a document text that reads back as the same value (the four top-level keys the writer knows),
// and the canonical text of that canonical text is itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "core/spec_kind.h"
#include "spec/canonical/canonical_text.h"
#include "spec/parse/spec_text.h"

namespace {

void require(bool property) {
  if (!property) std::abort();
}

// The part of a document value that the writer writes.
tav::json::Value written_part(const tav::json::Value& value) {
  tav::json::Value part = tav::json::Value::object();
  for (const char* key : {"apiVersion", "kind"}) {
    if (value.contains(key)) part[key] = value.at(key);
  }
  for (const char* key : {"metadata", "spec"}) {
    if (value.contains(key) && value.at(key).is_object()) part[key] = value.at(key);
  }
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the input is caught by the sanitizers.
  const auto buffer = std::make_unique<char[]>(size);
  std::copy(data, data + size, buffer.get());
  const std::string_view input(buffer.get(), size);

  (void)tav::spec::canonical_walk(input);
  const auto parsed = tav::spec::parse_spec_text(input);
  if (!parsed || !parsed.value().is_object()) return 0;
  const tav::json::Value document = written_part(parsed.value());
  auto kind = tav::core::SpecKind::Test;
  if (document.contains("kind") && document.at("kind").is_string()) {
    const auto named = tav::core::spec_kind_from_name(document.at("kind").get<std::string>());
    if (named) kind = named.value();
  }

  const std::string canonical = tav::spec::canonical_text(document, kind, input);
  const auto reread = tav::spec::parse_spec_text(canonical);
  require(reread.has_value());
  require(tav::json::strictly_equal(reread.value(), document));
  require(tav::spec::canonical_text(reread.value(), kind, canonical) == canonical);
  return 0;
}
