// Tag ids shared by every tag source (ID3v2, ID3v1, the trailer tag block, comment keys and the
// Windows Media component) and the tables that map them to ID3 frames and comment keys. A tag id
// is the library's catalog field id of the same field, so a (tag id, text) pair from any tag
// source goes straight into the library item's field of that id.
#pragma once

#include "WinTypes.h"

constexpr DWORD TAG_TITLE = 1;
constexpr DWORD TAG_ALBUM = 2;
constexpr DWORD TAG_ARTIST = 3;
constexpr DWORD TAG_YEAR = 5;
constexpr DWORD TAG_GENRE = 6;
constexpr DWORD TAG_COMMENT = 9;
constexpr DWORD TAG_PUBLISHER = 10;
constexpr DWORD TAG_COMPOSER = 15;
constexpr DWORD TAG_BPM = 256;
constexpr DWORD TAG_TRACKNUMBER = 1792;
constexpr DWORD TAG_RATING = 2304;
constexpr DWORD TAG_KEY = 2560;

// One row of the ID3v2 frame table: a 4-character frame id and the tag id it carries.
struct ID3_FRAME_TAGID_ROW {
    char frameId[5];
    WORD tagId;
};
// The frame table, in the order the readers walk it. TAG_BPM has no row: the tempo is written
// into a "TBPM" frame by name and never read back from an MP3 file.
constexpr unsigned kId3FrameTagIdCount = 11;
extern const ID3_FRAME_TAGID_ROW ID3_FRAME_TAGID[kId3FrameTagIdCount];

// One comment key ("title=") of FLAC and Ogg files and the tag id it carries.
struct COMMENT_KEY_ROW {
    WORD tagId;
    const char* key;
};
constexpr unsigned kCommentKeyCount = 6;
extern const COMMENT_KEY_ROW COMMENT_KEY_TABLE[kCommentKeyCount];

// ID3v2.2 frame ids (3 characters) and the ID3v2.3 ids (4 characters) they become.
struct ID3V22_FRAME_MAP_ROW {
    char v22[4];
    char v23[5];
};
constexpr unsigned kId3v22FrameMapCount = 69;
extern const ID3V22_FRAME_MAP_ROW ID3V22_FRAME_MAP[kId3v22FrameMapCount];

// The standard ID3v1 genre names for genre bytes 0-125.
constexpr unsigned kId3v1GenreCount = 126;
extern const char* const ID3V1_GENRES[kId3v1GenreCount];
