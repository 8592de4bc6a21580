// While the library is loaded (100,000 items, each with texts and a map node: tens of MB in
// small heap blocks), the process heap grows in large steps, asked of the system as huge pages
// where it gives them (transparent huge pages on request), so that the first touch of that
// memory costs a fault per 2 MB rather than per 4 KB page. A fresh start on a machine where
// faults are dear spent a fifth of its time in them.
//
// The heap's growth step (the C library's top pad) is raised for the scope's life and put back
// to the library's default after it; Advise is called between batches of allocations and marks
// the whole-huge-page part of what the heap grew by since the scope began. Nothing is changed
// in builds with a sanitizer (whose heap is its own).
//
// Threads: one scope at a time (the catalog's load); other threads may allocate meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

class CHugePageHeapScope {
public:
    static constexpr size_t kGrowthBytes = size_t(16) << 20;
    static constexpr size_t kDefaultTopPad = size_t(128) << 10;
    static constexpr size_t kHugePageBytes = size_t(2) << 20;

    CHugePageHeapScope();
    ~CHugePageHeapScope();
    // Marks the heap grown since the scope began (whole huge pages only). TRUE when marking is
    // in force (not in a sanitizer build).
    bool Advise();

    // The range [begin, end) of whole huge pages inside [from, to); empty when none.
    static void WholeHugePages(uintptr_t from, uintptr_t to, uintptr_t* begin, uintptr_t* end);

    CHugePageHeapScope(const CHugePageHeapScope&) = delete;
    CHugePageHeapScope& operator=(const CHugePageHeapScope&) = delete;

private:
    uintptr_t m_start = 0;    // the heap's end when the scope began
    uintptr_t m_advised = 0;  // the end of the part already marked
};
