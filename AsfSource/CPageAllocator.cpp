/*
 * Hands out anonymous memory straight from the kernel in whole pages; callers must pass the
 * block's current size back to resize or release it, as none is recorded.
 */
#include "CPageAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

size_t CPageAllocator::RoundToPages(size_t bytes)
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, or 8192 bytes; 4096 stays 4096 and
    // 0 stays 0.
    return (bytes + page - 1) / page * page;
}

void* CPageAllocator::Commit(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* block = mmap(nullptr, RoundToPages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

bool CPageAllocator::ResizeInPlace(void* block, size_t oldBytes, size_t newBytes)
{
    if (block == nullptr || newBytes == 0)
        return false;
    const size_t oldPages = RoundToPages(oldBytes);
    const size_t newPages = RoundToPages(newBytes);
    // Growth within the last page needs no system call: the slack is already mapped.
    if (oldPages == newPages)
        return true;
    // Without MREMAP_MAYMOVE the mapping only grows when the pages after it are free.
    return mremap(block, oldPages, newPages, 0) != MAP_FAILED;
}

void CPageAllocator::Release(void* block, size_t bytes)
{
    if (block != nullptr && bytes != 0)
        munmap(block, RoundToPages(bytes));
}
