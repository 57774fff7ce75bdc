// The prelude's JavaScript (prelude.js beside the engine), embedded when the library is built.
#pragma once

#include <string_view>

namespace tav::runner::engine::internal {

std::string_view prelude_text();

}  // namespace tav::runner::engine::internal
