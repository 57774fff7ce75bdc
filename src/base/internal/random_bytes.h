// Random bytes from the system's cryptographic generator: OpenSSL's on Linux (random_bytes.cpp),
// BCrypt's on Windows (random_bytes_win32.cpp). A failing generator ends the process: ids and keys
// made from weak randomness would be worse than none.
#pragma once

#include <cstdint>
#include <span>

namespace tav::internal {

void fill_random(std::span<std::uint8_t> out);

}  // namespace tav::internal
