// Texts of the small dialogs, the tutorial, the licence viewer and the record dialog in the
// front end's string table.
#pragma once

enum SmallDialogStringId : int {
    IDS_INTEGER_RANGE = 2660,        // %d, %d
    IDS_LICENSE_FILE = 2661,
    IDS_ABOUT_VERSION = 2662,        // four %d
    IDS_FILE_NOT_READABLE = 2663,    // %s
    IDS_PLAYLIST_SIZE_WARNING = 2664,
    IDS_RECORD_TITLE = 2665,
    IDS_RECORD_NO_FILE_NAME = 2666,
    IDS_RECORD_REPLACE_FILE = 2667,  // %s
    IDS_RECORD_SAVE_FAILED = 2668,
    IDS_RECORD_NOTHING = 2669,
    IDS_RECORD_UNPROCESSED = 2670,
    IDS_RECORD_START_FAILED = 2671,
    IDS_RECORD_FILTER = 2672,
    IDS_RECORD_SAVE_AS = 2673,
};
