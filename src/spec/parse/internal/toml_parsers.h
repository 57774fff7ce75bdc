// The two configurations of toml++ behind `toml_reader::read`, one translation unit each. The
// caller has checked the text's size and nesting already.
#pragma once

#include <string_view>

#include "spec/parse/toml_reader.h"

namespace tav::toml_reader::internal {

Result<Document, Failure> read_toml_1_0(std::string_view text, const Options& options);
Result<Document, Failure> read_toml_1_1(std::string_view text, const Options& options);

}  // namespace tav::toml_reader::internal
