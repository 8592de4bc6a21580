/*
 * Ends the process on an empty dereference, flushing the message before abort.
 */
#include "CSmartPtr.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] void CvSmartPtrNullDereference()
{
    std::fputs("fatal: CSmartPtr: an empty pointer was dereferenced\n", stderr);
    std::fflush(stderr);
    std::abort();
}
