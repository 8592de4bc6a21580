/*
 * Tests inclusive upper limits in rising order, so the first match is the tightest: 0.5 fails `<=
 * 0.4`, passes `<= 0.5` and gives THREAD_PRIORITY_NORMAL.
 */
#include "ThreadPriority.h"

int MapThreadPriority(double priority)
{
    if (priority <= 0)
        return THREAD_PRIORITY_IDLE;
    if (priority <= 0.2)
        return THREAD_PRIORITY_LOWEST;
    if (priority <= 0.4)
        return THREAD_PRIORITY_BELOW_NORMAL;
    if (priority <= 0.5)
        return THREAD_PRIORITY_NORMAL;
    if (priority <= 0.6)
        return THREAD_PRIORITY_ABOVE_NORMAL;
    if (priority <= 0.8)
        return THREAD_PRIORITY_HIGHEST;
    return THREAD_PRIORITY_TIME_CRITICAL;
}
