// TOML 1.1 through the header-only toml++ of this translation unit.
#include "spec/parse/internal/toml_1_1.h"
// (toml++ first: the conversion below is written against it.)
#include "spec/parse/internal/toml_convert.inl"
#include "spec/parse/internal/toml_parsers.h"

namespace tav::toml_reader::internal {

Result<Document, Failure> read_toml_1_1(std::string_view text, const Options& options) {
  return parse_document(text, options);
}

}  // namespace tav::toml_reader::internal
