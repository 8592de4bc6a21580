// The cancel flag of a running analysis. The analysis service sets it from its own thread to stop
// the worker; the long loops of the analysis read it without a lock. A late read only delays the
// stop by one step of the loop that reads it.
#pragma once

#include <atomic>

#include "WinTypes.h"

using AnalysisCancelFlag = std::atomic<LONG>;

// TRUE when flag is set; a NULL flag never cancels.
inline bool AnalysisIsCancelled(const AnalysisCancelFlag* flag)
{
    return flag != nullptr && flag->load(std::memory_order_relaxed) != 0;
}
