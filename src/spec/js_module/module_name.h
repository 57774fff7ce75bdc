// The naming rule of TestModule documents, which import statements must follow.
#pragma once

#include <string_view>

namespace tav::spec::js_module {

// True when `name` can name a TestModule: 1 to 253 bytes of 'a'-'z', '0'-'9', '.' and '-', the first
// and the last a letter or a digit. Paths ("./lib.js") and URLs never pass.
// Kept here until the shared object-name rules exist; it must stay the same rule as theirs.
bool is_test_module_name(std::string_view name);

}  // namespace tav::spec::js_module
