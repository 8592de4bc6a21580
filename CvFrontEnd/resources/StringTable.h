// The front end's texts by their resource id. Format texts keep the wide-printf meaning of
// their conversions (%d, %s, %.1f, %%).
#pragma once

#include <QString>

// The text of id; an empty string for an id the table does not hold.
QString FrontEndString(int id);
// The format text of id filled in with the wide-printf rules of CCVString::Format: %s takes a
// const WCHAR* (pass a QString's utf16()), %d a 32-bit int, %f a double.
QString FrontEndFormat(int id, ...);

// Ids the application object and the engine manager use by name.
enum FrontEndStringId : int {
    IDS_ENGINE_CONFIG_ERROR = 2074,
    IDS_TEMPO_FORMAT = 2080,
    IDS_TEMPO_FORMAT_SLOW = 2081,
    IDS_COMPANY_NAME = 2097,
    IDS_UNKNOWN_ARTIST = 2105,
    IDS_VERSION_3 = 2151,
    IDS_VERSION_4 = 2152,
    IDS_APP_NAME = 2168,
    IDS_TRACK_TITLE_FORMAT = 2170,
    IDS_SCANNING = 2171,
    IDS_OVERLAY_TITLE_FORMAT = 2245,
    IDS_OVERLAY_LETTERS = 2246,
    IDS_RECOVER_LAST_PLAYLIST = 2248,
    IDS_TRANSITION_PAUSE = 2249,
    IDS_TRANSITION_BEATMIX_CUSTOM = 2250,
    IDS_TRANSITION_SIMPLE_CUSTOM = 2251,
    IDS_OLD_PLAYLIST_VERSION = 2276,
    IDS_EFFECTS_UNAVAILABLE = 2277,
    IDS_VIDEO_PERFORMANCE_URL = 2291,
    IDS_VIDEO_UNAVAILABLE = 2295,
    IDS_NO_TEMPO = 2296,
    IDS_SAVE_PLAYLIST_FAILED = 2302,
    // export commands
    IDS_EXPORT_TOO_LARGE = 2062,
    IDS_EXPORT_PROGRESS_TITLE = 2063,
    IDS_EXPORT_STILL_PROFILING = 2064,
    IDS_EXPORT_FAILED = 2066,
    IDS_EXPORT_DONE = 2067,
    IDS_EXPORT_DONE_SPLIT = 2068,
    IDS_EXPORT_SAVE_TITLE = 2083,
    IDS_EXPORT_NO_DEVICES = 2176,
    IDS_EXPORT_DEVICE_TEMP_SPACE = 2177,
    IDS_EXPORT_DEVICE_TOO_SMALL = 2178,
    IDS_EXPORT_DEVICE_DELETE_FILES = 2179,
    IDS_EXPORT_DEVICE_TEMP_NAME = 2180,
    IDS_EXPORT_DEVICE_DONE = 2181,
    IDS_EXPORT_DISK_SPACE_LOW = 2195,
    // podcast publishing
    IDS_PUBLISH_FAILED = 2210,
    IDS_PUBLISH_DONE_VISIT = 2211,
    IDS_PUBLISH_PROGRESS_TITLE = 2212,
    // headers of the library columns
    IDS_COLUMN_TITLE = 2400,
    IDS_COLUMN_ARTIST = 2401,
    IDS_COLUMN_BPM = 2402,
    IDS_COLUMN_ALBUM = 2403,
    IDS_COLUMN_TIME = 2404,
    IDS_COLUMN_YEAR = 2405,
    IDS_COLUMN_GENRE = 2406,
    IDS_COLUMN_FILENAME = 2407,
    IDS_COLUMN_DATE_ADDED = 2408,
    IDS_COLUMN_RATING = 2409,
    IDS_COLUMN_COMMENTS = 2410,
    IDS_COLUMN_TRACK = 2411,
    IDS_COLUMN_BITRATE = 2412,
    IDS_COLUMN_LABEL = 2413,
    IDS_COLUMN_USER1 = 2414,
    IDS_COLUMN_USER2 = 2415,
};
