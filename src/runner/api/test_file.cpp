/*
 * Looks a file up, decodes its content to bytes and those to a picture, and returns at the first
 * step that fails.
 */
#include "runner/api/test_file.h"

#include <cstdint>
#include <vector>

#include "base/text/quote.h"
#include "spec/rules/file_content.h"

namespace tav::runner::api {

Result<image::RgbaImage> test_file_lookup(const std::map<std::string, spec::FileContent>& files,
                                          std::string_view name) {
  // The map's default comparator takes only its own key type, so the view is copied into a string.
  const auto entry = files.find(std::string(name));
  if (entry == files.end()) return make_error("{} is not one of the test's files", text::quoted(name));
  Result<std::vector<std::uint8_t>> bytes = spec::file_content_bytes(entry->second);
  if (!bytes) return bytes.error().with_context(name);
  Result<image::RgbaImage> image = image::decode_png(bytes.value());
  if (!image) return image.error().with_context(name);
  return image;
}

}  // namespace tav::runner::api
