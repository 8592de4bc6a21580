// The tag readers of MP3 files as the library uses them: the ID3v2 tag at the start, else the
// ID3v1 tag in the last 128 bytes, else the trailer tag block in the last 7936 bytes. Each hands
// the (tag id, text) pairs it finds to a receiver (the library item).
//
// Plain text (ID3v1) is ISO-8859-1, as that format says; the trailer block's text is ANSI
// (UTF-8 when valid, else Windows-1252). Every offset and count read from a file is checked
// against the file before use; a file that is unreadable or holds no tag hands nothing over.
// Any thread; no shared state.
#pragma once

#include "WinTypes.h"

class CCVFile;
class CCVString;
class IMusicTagReceiver;

class CMusicFileTags {
public:
    static constexpr DWORD kId3v1Bytes = 128;
    static constexpr DWORD kTrailerSignatureFromEnd = 48;
    static constexpr DWORD kTrailerEntriesFromEnd = 7936;
    static constexpr WORD kTrailerMaxEntryBytes = 256;

    // ReadId3v2; when that finds no title and no artist, ReadId3v1 on the file; when that finds
    // nothing, ReadQuillTrailer. TRUE when any of them handed over a non-empty text.
    static BOOL ReadMp3Tags(const CCVString& path, IMusicTagReceiver* receiver);

    // Loads the ID3v2 tag (CID3Tag) and, for each row of the frame table in order, hands over
    // the text of that frame when it can be read. TRUE when a non-empty title or artist was
    // handed over.
    static BOOL ReadId3v2(const CCVString& path, IMusicTagReceiver* receiver);

    // The ID3v1 tag in the last 128 bytes of a file longer than that, beginning "TAG": title
    // (bytes 3-32) as TAG_TITLE, album (63-92) as TAG_ALBUM, artist (33-62) as TAG_ARTIST, year
    // (93-96) as TAG_YEAR, each up to its first 0 byte without trailing spaces, and the genre
    // name of genre byte 127 when it is 125 or less as TAG_GENRE. Only non-empty texts are
    // handed over, so the fixed-width fields never blank a value found elsewhere. TRUE when any
    // of the four texts is not empty.
    static BOOL ReadId3v1(CCVFile& file, IMusicTagReceiver* receiver);

    // The trailer tag block of a file longer than 48 bytes: the text 48 bytes before the end
    // (up to its 0 byte) must be "Quill"; then, from 7936 bytes before the end, three entries of
    // a little-endian 16-bit byte count (at most 256) and that many bytes of text are handed
    // over as TAG_TITLE, TAG_ALBUM and TAG_ARTIST (when not empty). A count above 256 or an entry
    // past the file stops the walk with FALSE; entries already handed over stay. Otherwise TRUE
    // when one of the three texts is not empty.
    static BOOL ReadQuillTrailer(CCVFile& file, IMusicTagReceiver* receiver);
};
