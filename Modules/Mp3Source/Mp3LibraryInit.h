// libmpg123 wants one mpg123_init() per process before the first handle; later versions
// make it a no-op, older ones build their tables there.
#pragma once

#include <mpg123.h>

inline bool Mp3LibraryInit()
{
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}
