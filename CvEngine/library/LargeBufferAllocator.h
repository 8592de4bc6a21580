// An allocator for the library's large temporary arrays (the display lists' id lists and the
// keys they sort and filter 100,000 items by): a block of kMinBytes or more is mapped on its
// own, asked for as huge pages where the system gives them (transparent huge pages on
// request), so that filling it costs a fault per 2 MB instead of per 4 KB page, which is what
// a change of a large list paid for most on machines where faults are dear. Smaller blocks,
// and every block in builds with AddressSanitizer (which then checks them), come from the
// ordinary heap.
//
// Threads: any (stateless).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CV_LARGE_BUFFERS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_LARGE_BUFFERS_FROM_HEAP 1
#endif
#endif

template <class T>
class LargeBufferAllocator {
public:
    using value_type = T;
    static constexpr size_t kMinBytes = size_t(256) << 10;
    static constexpr size_t kHugePageBytes = size_t(2) << 20;

    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
#ifndef CV_LARGE_BUFFERS_FROM_HEAP
        if (bytes >= kMinBytes) {
            // One huge page more, then cut to a 2 MB boundary: huge pages need aligned ranges.
            const size_t size = Mapped(bytes);
            void* raw = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (raw == MAP_FAILED)
                throw std::bad_alloc();
            const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
            const uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
            if (aligned > start)
                munmap(raw, aligned - start);
            if (start + kHugePageBytes > aligned)
                munmap(reinterpret_cast<void*>(aligned + size), start + kHugePageBytes - aligned);
            madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
            return reinterpret_cast<T*>(aligned);
        }
#endif
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* p, [[maybe_unused]] size_t n) noexcept
    {
#ifndef CV_LARGE_BUFFERS_FROM_HEAP
        if (const size_t bytes = n * sizeof(T); bytes >= kMinBytes) {
            munmap(p, Mapped(bytes));
            return;
        }
#endif
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static size_t Mapped(size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }
};
