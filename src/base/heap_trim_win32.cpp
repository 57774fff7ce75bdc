#include "base/heap_trim.h"

namespace tav {

// The process heap gives back the free pages of a large block when it is freed.
void trim_free_heap() {}

}  // namespace tav
