// UTF-16 text, as the Windows wide-character calls take and give it, to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tav::platform {

// UTF-8 of UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-16 of UTF-8 bytes; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view bytes);

}  // namespace tav::platform
