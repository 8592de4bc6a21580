// The memory of the library's items (CCatItem): a library of 100,000 items is held in memory
// whole and is made at every start, so its items are laid out side by side in slabs of 2 MB
// instead of one heap block each. A slab is asked of the system as huge pages where it gives
// them (transparent huge pages on request), so that the first touch of an item's memory costs
// a fault per slab rather than per 4 KB page, which is what makes a fresh start slow on
// machines where faults are dear.
//
// A slab is cut into slots of one size; freed slots are reused; a slab whose last item went is
// given back to the system unless it is the only one with room. Allocations of another size
// go to the ordinary heap. Under AddressSanitizer every item comes from the ordinary heap, so
// that a use of a released item is still caught.
//
// Threads: any; one mutex guards the slabs.
#pragma once

#include <cstddef>

namespace CatItemPool {

// Memory for one object of size bytes (alignment 16). Throws std::bad_alloc when there is none.
void* Allocate(size_t size);
// Gives back what Allocate gave for size.
void Free(void* p, size_t size);

// The number of slabs held (tests).
size_t GetSlabCount();
// The slot size the pool cuts its slabs into, once set by the first Allocate (0 before).
size_t GetSlotSize();

} // namespace CatItemPool
