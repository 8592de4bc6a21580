// Comparing and printing UI update messages in the engine interface's tests.
#pragma once

#include <ostream>

#include "UiUpdateMsg.h"

inline bool operator==(const UIUPDATE_MSG& a, const UIUPDATE_MSG& b)
{
    return a.code == b.code && a.value == b.value;
}

inline void PrintTo(const UIUPDATE_MSG& m, std::ostream* os)
{
    *os << "{" << m.code << ", " << m.value << "}";
}
