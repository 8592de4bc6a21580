// What the analysis service hands the track analysis for one job: the stop flag it sets when it
// shuts down, the engine (through which progress is posted to the front end) and the catalog id
// of the item being analysed. Owned by the service; the analysis only reads it.
#pragma once

#include <atomic>

#include "Unknown.h"
#include "WinTypes.h"

struct PROFILE_PROGRESS_CONTEXT {
    std::atomic<LONG> stopFlag{0}; // set (1) by the service's Stop, read by the analysis
    IUnknown* pEngine = nullptr;   // not owned
    DWORD catalogId = 0;           // item of the current job
};

// TRUE when context is set and its stop flag is raised.
inline bool ProfileStopRequested(const PROFILE_PROGRESS_CONTEXT* context)
{
    return context != nullptr && context->stopFlag.load(std::memory_order_relaxed) != 0;
}
