// One notification from the engine to the front end and the codes the engine posts. The value
// is an id, a flag or a percentage, by code; the front end reads the queue on its timer.
#pragma once

#include <cstdint>

#include "WinTypes.h"

struct UIUPDATE_MSG {
    std::int32_t code;
    std::uint32_t value;
};

enum : std::int32_t {
    UIUPDATE_CATDISPLAY_RESET = 1,
    UIUPDATE_CATDISPLAY_FILTERED = 2,
    UIUPDATE_CATDISPLAY_CHANGED = 3,
    UIUPDATE_CATITEM_CHANGED = 4,          // catalog id
    UIUPDATE_CATEGORIES_CHANGED = 5,
    UIUPDATE_ACTIVE_CATEGORY_CHANGED = 6,
    UIUPDATE_PREVIEW_STATE = 7,            // previewed catalog id
    UIUPDATE_OUTPUTS_CONFIGURED = 15,
    UIUPDATE_TRACKPLOT_LOADED = 16,        // catalog id
    UIUPDATE_PREVIEW_STREAM_REMOVED = 17,
    UIUPDATE_OUTPUT_LIST_CHANGED = 18,
    UIUPDATE_PROFILE_QUEUE_IDLE = 19,
    UIUPDATE_CATITEM_PRESENT = 23,         // catalog id
    UIUPDATE_CATALOG_WATCH_CHANGED = 24,
    UIUPDATE_CATITEM_REMOVED = 25,         // catalog id; removed by a worker: the UI thread
                                           // stops its preview and drops it from the mix
    UIUPDATE_PROXY_READY = 60,             // catalog id
    UIUPDATE_SOUNDEFFECTS_IMPORTED = 61,
    UIUPDATE_PROFILE_READY = 100,          // catalog id
    UIUPDATE_CATITEM_COMMITTED = 101,      // catalog id
    UIUPDATE_MARKPLAY_END = 102,
    UIUPDATE_POSITION_CHANGED = 202,
    UIUPDATE_CURSOR_MOVED = 203,
    UIUPDATE_PLAY_STARTED = 206,
    UIUPDATE_PLAY_STOPPED = 207,
    UIUPDATE_PROFILE_PROGRESS = 1000,      // + percent; catalog id
    UIUPDATE_PROXY_PROGRESS = 1200,        // + percent; catalog id
};

// Coalescing modes of IUiUpdateQueue::PostMessageW.
enum : int {
    UIUPDATE_COALESCE_PAIR = 0, // drop when the same (code, value) is still queued
    UIUPDATE_COALESCE_CODE = 1, // drop when any message of the code is still queued
};
