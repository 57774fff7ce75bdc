// Small text rules of specification documents, beside the object-name rule of the core
// (`core::is_valid_name`).
#pragma once

#include <string_view>

namespace tav::spec {

// One or more ASCII letters, digits and "_" (the rule of Secret names): how documents name a Secret.
bool is_secret_name(std::string_view text);

// 1 to 63 bytes of a-z, 0-9 and "-", the first a letter or a digit (the last may be "-"): an owner.
bool is_team_slug(std::string_view text);

// At most 256 characters (scalar values, not bytes), none below U+0020 nor in U+007F to U+009F; the
// empty text is a label value.
bool is_label_value(std::string_view text);

}  // namespace tav::spec
