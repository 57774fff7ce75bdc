// The quoted form of a single character, as messages show one: between single quotes, with the
// escapes of the quoted form of texts (`text::quoted`), except that a single quote is escaped (\')
// and a double quote is not. So a colon shows as ':' and a tab as '\t'.
#pragma once

#include <string>

namespace tav::spec {

std::string quoted_char(char32_t c);

}  // namespace tav::spec
