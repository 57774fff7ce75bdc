/*
 * Reads the configuration in two layers: load_file_config deals with the path, the size limit and
 * the encoding, then read_file_config parses the TOML and maps it onto the record. Only the outer
 * layer adds the path to an error, so it appears once.
 */
#include "agent/config/file_config.h"

#include "agent/config/file_read.h"
#include "agent/config/toml_value.h"
#include "base/json/value.h"
#include "base/path_text.h"
#include "base/text/utf8.h"

namespace tav::agent::config {

Result<FileConfig> read_file_config(std::string_view text) {
  // The quoted lines of messages hide the values of the secret keys too.
  TAV_TRY(const TomlValue document, TomlValue::parse(text, json::secret_member_names<FileConfig>()));
  auto config = json::read_value<FileConfig>(document.value());
  // The record reader works on the parsed value; the document and the original text are needed
  // again here to show where the fault lies.
  if (!config) return Error(document.describe_failure(text, config.error()));
  return std::move(config).value();
}

Result<FileConfig> load_file_config(const std::filesystem::path& path) {
  const std::string shown = path_to_utf8(path);
  auto content = read_whole_file(path, kMaxConfigFileBytes, IfMissing::Fail);
  if (!content) return content.error().with_context(shown);
  const std::string& text = *content.value();
  if (!text::is_valid_utf8(text)) return make_error("{}: {}", shown, kNotUtf8Text);
  auto config = read_file_config(text);
  if (!config) return config.error().with_context(shown);
  return config;
}

}  // namespace tav::agent::config
