// Whole pages of anonymous memory, in place of memory committed from the system's reserve:
// a block is mapped (mmap), grown in place where the pages after it are free (mremap without
// moving), moved when they are not, and unmapped. Every size is rounded up to whole pages.
//
// Threads: any; the calls keep no state.
#pragma once

#include <cstddef>

class CPageAllocator {
public:
    // A zero-filled block of at least bytes (bytes > 0); NULL when the system has none.
    static void* Commit(size_t bytes);
    // Grows or shrinks block (of oldBytes) to newBytes without moving it: true when done (the
    // block then holds newBytes, its old content kept). newBytes > 0.
    static bool ResizeInPlace(void* block, size_t oldBytes, size_t newBytes);
    // Frees a block of bytes (a NULL block is ignored).
    static void Release(void* block, size_t bytes);
    // bytes rounded up to whole pages.
    static size_t RoundToPages(size_t bytes);
};
