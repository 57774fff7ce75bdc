// Hands the heap's free memory back to the system, for after work that briefly took far more than a
// run keeps (a page's accessibility tree of tens of megabytes).
//
// The C runtime's allocator keeps what is freed for later allocations: glibc's, in an arena for each
// thread that allocated, so the pages of a large answer read on one pool thread stay resident after
// it is gone, and the next answer, read on another, takes as many again. Trimming gives the free
// pages of every arena back (glibc's `malloc_trim`); elsewhere it does nothing.
#pragma once

namespace tav {

void trim_free_heap();

}  // namespace tav
