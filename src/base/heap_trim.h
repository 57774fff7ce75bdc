// Hands the heap's free memory back to the system, for after work that briefly took far more than a
// run keeps (a page's accessibility tree of tens of megabytes).
//
// The C runtime's allocator keeps what is freed for later allocations: glibc's, in an arena for each
// thread that allocated, so the pages of a large answer read on one pool thread stay resident after
// it is gone, and the next answer, read on another, takes as many again. Trimming gives the free
// pages of every arena back (glibc's `malloc_trim`); elsewhere it does nothing. It walks every arena
// under its lock, about 4 ms with four cases side by side, and stalls their allocations meanwhile;
// it pays after each page's snapshot, small ones too (a snapshot's reading moves between the pool's
// threads, and without the trim the agent's peak over 60 steps of one snapshot each went from 27 to
// 61 MiB), and after a frame larger than the pipe's kept room (bench/heap_trim_bench).
#pragma once

namespace tav {

void trim_free_heap();

}  // namespace tav
