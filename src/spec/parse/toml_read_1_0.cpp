// TOML 1.0 through the distribution's toml++ library, which reports faults by exceptions.
#include "spec/parse/internal/toml_1_0.h"
// (toml++ first: the conversion below is written against it.)
#include "spec/parse/internal/toml_convert.inl"
#include "spec/parse/internal/toml_parsers.h"

namespace tav::toml_reader::internal {

Result<Document, Failure> read_toml_1_0(std::string_view text, const Options& options) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return syntax_failure(error.description(), error.source());
  }
  return convert_document(root, options);
}

}  // namespace tav::toml_reader::internal
