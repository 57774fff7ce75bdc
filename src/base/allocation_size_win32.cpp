#include <malloc.h>

#include "base/allocation_size.h"

namespace tav {

// The C runtime's heap keeps each block's size; _msize answers it.
std::size_t allocation_size(const void* block) { return ::_msize(const_cast<void*>(block)); }

}  // namespace tav
