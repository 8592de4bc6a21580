/*
 * Raises the heap's growth step while the object lives and asks for huge pages over what the heap
 * has grown by, working from one remembered end to the next. Sanitizer builds get versions that do
 * nothing.
 */
#include "HugePageHeapScope.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CV_HEAP_SCOPE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CV_HEAP_SCOPE_OFF 1
#endif
#endif

void CHugePageHeapScope::WholeHugePages(uintptr_t from, uintptr_t to, uintptr_t* begin, uintptr_t* end)
{
    // The start rounds up and the end rounds down: 3 MB to 9 MB gives 4 to 8 MB, while 3 to 3.5 MB
    // gives an empty range at 4 MB.
    const uintptr_t first = (from + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const uintptr_t last = to / kHugePageBytes * kHugePageBytes;
    *begin = first;
    *end = last > first ? last : first;
}

#ifdef CV_HEAP_SCOPE_OFF

CHugePageHeapScope::CHugePageHeapScope() = default;
CHugePageHeapScope::~CHugePageHeapScope() = default;
bool CHugePageHeapScope::Advise()
{
    return false;
}

#else

CHugePageHeapScope::CHugePageHeapScope()
{
    m_start = reinterpret_cast<uintptr_t>(sbrk(0));
    m_advised = m_start;
    mallopt(M_TOP_PAD, int(kGrowthBytes));
}

CHugePageHeapScope::~CHugePageHeapScope()
{
    Advise();
    mallopt(M_TOP_PAD, int(kDefaultTopPad));
}

bool CHugePageHeapScope::Advise()
{
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t begin = 0;
    uintptr_t stop = 0;
    // m_advised advances only when madvise succeeds, so a refused range or an unfinished last huge
    // page is taken up again by the next call.
    WholeHugePages(m_advised, end, &begin, &stop);
    // A heap that shrank, or grew by less than a huge page, is left as it is.
    if (stop > begin && madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_HUGEPAGE) == 0)
        m_advised = stop;
    return true;
}

#endif
