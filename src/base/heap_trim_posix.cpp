/*
 * Calls `malloc_trim` where glibc is present, and otherwise does nothing.
 */
#include "base/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tav {

void trim_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tav
