#include "CCatItemPool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CV_ITEM_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_ITEM_POOL_OFF 1
#endif
#endif

namespace {

constexpr size_t kSlabBytes = size_t(2) << 20; // one huge page
constexpr size_t kAlign = 16;

// The head of a slab, in its first bytes; the slots follow.
struct Slab {
    Slab* prev;       // the slabs with room, a list
    Slab* next;
    void* freeSlots;  // slots given back, each holding the next
    size_t bumped;    // slots handed out from the end of the used part so far
    size_t used;      // slots in use
    bool listed;      // in the list of slabs with room
};

constexpr size_t RoundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

class Pool {
public:
    void* Allocate(size_t size);
    bool Free(void* p, size_t size);
    size_t SlabCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_slabs;
    }
    size_t SlotSize()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_slot;
    }

private:
    size_t Capacity() const { return (kSlabBytes - m_first) / m_slot; }
    Slab* NewSlab();
    void Unlist(Slab* slab);
    void List(Slab* slab);

    std::mutex m_mutex;
    size_t m_slot = 0;   // slot size
    size_t m_first = 0;  // offset of the first slot
    Slab* m_room = nullptr;
    size_t m_slabs = 0;
};

Pool& ThePool()
{
    static Pool* pool = new Pool; // never destroyed: items may outlive static destruction
    return *pool;
}

Slab* Pool::NewSlab()
{
    // Twice the size, then cut to a 2 MB boundary, so that the slab can be one huge page.
    void* raw = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, kSlabBytes);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = start + 2 * kSlabBytes;
    if (end > aligned + kSlabBytes)
        munmap(reinterpret_cast<void*>(aligned + kSlabBytes), end - (aligned + kSlabBytes));
    madvise(reinterpret_cast<void*>(aligned), kSlabBytes, MADV_HUGEPAGE);
    Slab* slab = reinterpret_cast<Slab*>(aligned);
    *slab = Slab{nullptr, nullptr, nullptr, 0, 0, false};
    ++m_slabs;
    return slab;
}

void Pool::List(Slab* slab)
{
    slab->prev = nullptr;
    slab->next = m_room;
    if (m_room != nullptr)
        m_room->prev = slab;
    m_room = slab;
    slab->listed = true;
}

void Pool::Unlist(Slab* slab)
{
    if (slab->prev != nullptr)
        slab->prev->next = slab->next;
    else
        m_room = slab->next;
    if (slab->next != nullptr)
        slab->next->prev = slab->prev;
    slab->listed = false;
}

void* Pool::Allocate(size_t size)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_slot == 0) {
        m_slot = RoundUp(size, kAlign);
        m_first = RoundUp(sizeof(Slab), kAlign);
    }
    if (RoundUp(size, kAlign) != m_slot)
        return nullptr; // another size: the heap's (Free tells them apart by size too)
    if (m_room == nullptr) {
        Slab* slab = NewSlab();
        if (slab == nullptr)
            throw std::bad_alloc();
        List(slab);
    }
    Slab* slab = m_room;
    void* slot;
    if (slab->freeSlots != nullptr) {
        slot = slab->freeSlots;
        slab->freeSlots = *static_cast<void**>(slot);
    } else {
        slot = reinterpret_cast<char*>(slab) + m_first + slab->bumped * m_slot;
        ++slab->bumped;
    }
    ++slab->used;
    if (slab->freeSlots == nullptr && slab->bumped == Capacity())
        Unlist(slab); // full
    return slot;
}

bool Pool::Free(void* p, size_t size)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_slot == 0 || RoundUp(size, kAlign) != m_slot)
        return false;
    Slab* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(kSlabBytes) - 1));
    *static_cast<void**>(p) = slab->freeSlots;
    slab->freeSlots = p;
    --slab->used;
    if (!slab->listed)
        List(slab);
    // An empty slab goes back to the system, unless it is the only one with room.
    if (slab->used == 0 && (slab->prev != nullptr || slab->next != nullptr)) {
        Unlist(slab);
        munmap(slab, kSlabBytes);
        --m_slabs;
    }
    return true;
}

} // namespace

namespace CatItemPool {

void* Allocate(size_t size)
{
#ifndef CV_ITEM_POOL_OFF
    if (void* p = ThePool().Allocate(size))
        return p;
#endif
    return ::operator new(size);
}

void Free(void* p, size_t size)
{
    if (p == nullptr)
        return;
#ifndef CV_ITEM_POOL_OFF
    if (ThePool().Free(p, size))
        return;
#endif
    ::operator delete(p);
}

size_t GetSlabCount()
{
    return ThePool().SlabCount();
}

size_t GetSlotSize()
{
    return ThePool().SlotSize();
}

} // namespace CatItemPool
