// The catalog field ids: the library's list columns, the library text file's fields and the
// tag ids of every tag source (MusicTagTables.h) are the same numbers. Ids below 256 are text
// fields; ids from 256 up have numeric sort values.
#pragma once

#include "WinTypes.h"

constexpr DWORD CATFIELD_SONG_TITLE = 1;
constexpr DWORD CATFIELD_ALBUM_NAME = 2;
constexpr DWORD CATFIELD_ARTIST_NAME = 3;
constexpr DWORD CATFIELD_FILE_NAME = 4;
constexpr DWORD CATFIELD_YEAR = 5;
constexpr DWORD CATFIELD_GENRE = 6;
constexpr DWORD CATFIELD_COMMENTS = 9;
constexpr DWORD CATFIELD_LABEL = 10;
constexpr DWORD CATFIELD_USER1 = 11;
constexpr DWORD CATFIELD_USER2 = 12;
constexpr DWORD CATFIELD_COMPOSER = 15;
constexpr DWORD CATFIELD_PRESET_MARK = 16;
constexpr DWORD CATFIELD_MUSIC_FILE_ID = 34;
constexpr DWORD CATFIELD_GLOBAL_ID = 35;
constexpr DWORD CATFIELD_BPM = 256;
constexpr DWORD CATFIELD_DETECTED_BPM = 512;
constexpr DWORD CATFIELD_DURATION = 768;
constexpr DWORD CATFIELD_BEAT_COUNT = 1024;
constexpr DWORD CATFIELD_DATE_ADDED = 1280;
constexpr DWORD CATFIELD_TRACK_NUMBER = 1792;
constexpr DWORD CATFIELD_BITRATE = 2048;
constexpr DWORD CATFIELD_RATING = 2304;
constexpr DWORD CATFIELD_KEY = 2560;
constexpr DWORD CATFIELD_KEY_ALT = 2816;

// The fields that reading and writing tags walk, in this order.
constexpr unsigned kTagFieldCount = 14;
constexpr DWORD kTagFieldOrder[kTagFieldCount] = {1, 2, 3, 5, 6, 2560, 9, 10, 11, 12, 256, 1792, 2304, 15};

// A bitrate of this value means variable bit rate.
constexpr LONG kBitrateVariable = 0x40000000;

// File type bits.
constexpr DWORD CATFILE_AUDIO = 1;
constexpr DWORD CATFILE_VIDEO = 2;
constexpr DWORD CATFILE_SOUND_EFFECT = 4;
