// The bytes of a test file entry (`{ text = "…" }` or `{ base64 = "…" }`), decoded afresh on every
// call: by the Test rules for every file of a document, and by the runner whenever a step uploads a
// file or a checkpoint reads a baseline.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

// A text entry gives its UTF-8 bytes unchanged. A base64 entry loses every space, tab, line feed,
// form feed and carriage return wherever they stand and is then decoded strictly (padded standard
// base64, canonical trailing bits); a failure is "base64 does not decode: <fault> at <offset>", the
// offset counted in the text without that white space.
Result<std::vector<std::uint8_t>> file_content_bytes(const FileContent& file);

}  // namespace tav::spec
