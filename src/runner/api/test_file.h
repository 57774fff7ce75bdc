// A test's image file by name: the template of an image selector is one of the test's files,
// decoded as a PNG picture whenever a selector needs it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runner/image/png.h"
#include "spec/objects/value_forms.h"

namespace tav::runner::api {

// Looks `name` up among `files` (the compiled test's files) by exact, byte-wise equal key and
// decodes the entry as a PNG picture. A missing name fails with "<quoted name> is not one of the
// test's files"; an entry whose base64 or PNG does not decode fails with "<name>: <message>".
Result<image::RgbaImage> test_file_lookup(const std::map<std::string, spec::FileContent>& files,
                                          std::string_view name);

}  // namespace tav::runner::api
