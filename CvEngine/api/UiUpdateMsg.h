// One notification from the engine to the front end, and every code that travels through the
// UI update queues. The value is an id, a flag or a count, by code. Codes marked "accepted"
// are posted by no part of the engine: the front end handles them when a module that holds the
// default queue posts them (a control-surface layer, the video module).
#pragma once

#include <cstdint>

#include "WinTypes.h"

struct UIUPDATE_MSG {
    std::int32_t code;
    std::uint32_t value;
};

enum : std::int32_t {
    // Library views, each to its own queue only.
    UIUPDATE_CATDISPLAY_RESET = 1,         // the view's list was rebuilt
    UIUPDATE_CATDISPLAY_FILTERED = 2,      // the view's filter text changed
    UIUPDATE_CATDISPLAY_CHANGED = 3,       // the view's contents changed (also through the
                                           // group after library-file and iTunes imports)
    // Library, previewer, player and analysis (through the group).
    UIUPDATE_CATITEM_CHANGED = 4,          // catalog id
    UIUPDATE_CATEGORIES_CHANGED = 5,
    UIUPDATE_ACTIVE_CATEGORY_CHANGED = 6,
    UIUPDATE_PREVIEW_STATE = 7,            // previewed catalog id
    UIUPDATE_OUTPUTS_CONFIGURED = 15,      // outputs reconfigured, preview stream removed
    UIUPDATE_TRACKPLOT_LOADED = 16,        // catalog id
    UIUPDATE_PREVIEW_STREAM_REMOVED = 17,
    UIUPDATE_OUTPUT_LIST_CHANGED = 18,
    UIUPDATE_PROFILE_QUEUE_IDLE = 19,      // a pass over the analysis queue ended
    UIUPDATE_CATITEM_PRESENT = 23,         // catalog id; the folder watcher coalesces it by code
    UIUPDATE_CATALOG_WATCH_CHANGED = 24,
    UIUPDATE_CATITEM_REMOVED = 25,         // catalog id; removed by a worker: the UI thread
                                           // stops its preview and drops it from the mix
    // Accepted (timeline pane): zoom and scrolling.
    UIUPDATE_ZOOM_STEP = 26,               // non-zero: in, 0: out
    UIUPDATE_ZOOM_SET = 27,                // 0..127
    UIUPDATE_CATALOG_REPLACED = 28,        // the library file was damaged: it was kept aside
                                           // and a new library started (CCatalog says where)
    UIUPDATE_SCROLL_BACK = 30,
    UIUPDATE_SCROLL_FORWARD = 31,
    // Mix manager: the current track and the track cursor.
    UIUPDATE_CURRENT_TRACK = 32,           // track id, or -1
    UIUPDATE_TRACK_CURSOR = 33,            // current track id
    UIUPDATE_CURRENT_TRACK_AUX = 34,       // after 32, when asked for
    UIUPDATE_CURRENT_TRACK_SELECTED = 35,  // after 32 (and 34), for a selection
    UIUPDATE_VST_DIRECTORY = 41,           // the effect plug-in folder changed
    // Accepted (timeline, library and playlist panes).
    UIUPDATE_VIEWS_REFRESH = 42,
    UIUPDATE_BROWSE_LIBRARY_UP = 43,       // rows
    UIUPDATE_BROWSE_LIBRARY_DOWN = 44,     // rows
    UIUPDATE_LOAD_INTO_PLAYLIST = 45,
    UIUPDATE_PLAYLIST_UP = 46,             // rows
    UIUPDATE_PLAYLIST_DOWN = 47,           // rows
    UIUPDATE_SNAP_GRID = 48,               // snap unit code
    UIUPDATE_TRANSITION_MENU_UP = 49,      // steps
    UIUPDATE_TRANSITION_MENU_DOWN = 50,    // steps
    UIUPDATE_TRANSITION_CHOOSE = 51,
    UIUPDATE_TWEAK_MENU_UP = 52,           // steps
    UIUPDATE_TWEAK_MENU_DOWN = 53,         // steps
    UIUPDATE_TWEAK_CHOOSE = 54,
    UIUPDATE_MOVE_BEGIN = 55,
    UIUPDATE_MOVE_END = 56,
    // Proxy files and imports.
    UIUPDATE_PROXY_READY = 60,             // catalog id
    UIUPDATE_SOUNDEFFECTS_IMPORTED = 61,
    UIUPDATE_PROFILE_READY = 100,          // catalog id
    UIUPDATE_CATITEM_COMMITTED = 101,      // catalog id
    UIUPDATE_MARKPLAY_END = 102,
    // Mix manager and play managers. 200 is always followed by 201.
    UIUPDATE_MIX_CHANGED = 200,
    UIUPDATE_MODIFIED = 201,               // the mix's modified flag
    UIUPDATE_POSITION_CHANGED = 202,
    UIUPDATE_CURSOR_MOVED = 203,
    UIUPDATE_TRACK_CHANGED = 204,          // track id
    UIUPDATE_PERFORMED_CHANGED = 205,
    UIUPDATE_PLAY_STARTED = 206,
    UIUPDATE_PLAY_STOPPED = 207,
    UIUPDATE_RESUME_AUTOSCROLL = 208,      // accepted (timeline pane)
    // Accepted (engine manager): the video module's notices.
    UIUPDATE_VIDEO_SLOW = 300,
    UIUPDATE_VIDEO_UNAVAILABLE = 301,
    // Accepted (frame window and timeline pane): editing commands.
    UIUPDATE_EDIT_CUT = 400,
    UIUPDATE_EDIT_COPY = 401,
    UIUPDATE_EDIT_PASTE = 402,
    UIUPDATE_EDIT_DELETE = 403,
    UIUPDATE_SPLIT = 404,
    UIUPDATE_EDIT_UNDO = 405,
    UIUPDATE_SELECT_RANGE = 406,
    // + percent (0..100); catalog id.
    UIUPDATE_PROFILE_PROGRESS = 1000,
    UIUPDATE_PROXY_PROGRESS = 1200,
    // Made by the front end itself and handed to its panes; never queued.
    UIUPDATE_ZOOMCHANGED = 0x20000,
};

// Coalescing modes of IUiUpdateQueue::PostMessageW: 0 compares (code, value); every other
// value compares the code alone.
enum : int {
    UIUPDATE_COALESCE_PAIR = 0, // drop when the same (code, value) is still queued
    UIUPDATE_COALESCE_CODE = 1, // drop when any message of the code is still queued
};
