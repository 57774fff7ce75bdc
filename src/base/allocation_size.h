// How many bytes the C runtime's heap really gave a block, for the script engine's memory limit.
#pragma once

#include <cstddef>

namespace tav {

// The usable size of a block that `std::malloc` or `std::realloc` returned (not null).
std::size_t allocation_size(const void* block);

}  // namespace tav
