#include <malloc.h>

#include "base/allocation_size.h"

namespace tav {

std::size_t allocation_size(const void* block) { return ::malloc_usable_size(const_cast<void*>(block)); }

}  // namespace tav
