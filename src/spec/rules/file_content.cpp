/*
 * Gives a file entry's bytes, copying text as it stands and decoding base64 after dropping its
 * white space.
 */
#include "spec/rules/file_content.h"

#include <string>

#include "base/encoding.h"

namespace tav::spec {

Result<std::vector<std::uint8_t>> file_content_bytes(const FileContent& file) {
  if (file.encoding == FileEncoding::Text)
    return std::vector<std::uint8_t>(file.content.begin(), file.content.end());
  std::string compact;
  // The full size is an upper bound, so the loop appends without reallocating.
  compact.reserve(file.content.size());
  for (char c : file.content) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    compact.push_back(c);
  }
  auto bytes = base64_decode(compact);
  if (!bytes) return make_error("base64 does not decode: {}", bytes.error().text());
  return std::move(bytes).value();
}

}  // namespace tav::spec
