/*
 * Adds one atomically, so increments from several threads are not lost.
 */
#include "RefCount.h"

#include "Interlocked.h"

LONG CvRefCountIncrement(LONG* count)
{
    return InterlockedIncrement(count);
}
